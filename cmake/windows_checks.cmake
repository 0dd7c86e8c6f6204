# Windows-only parts of a deliverable's build: its version resource and the
# checks that read its import and export tables back from the file.

# A version resource (product, file version, description) for target, built
# into it.   vela_windows_version_resource(nvela "vela server task")
function(vela_windows_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(VELA_RC_FILETYPE VFT_APP)
    set(suffix .exe)
  else()
    set(VELA_RC_FILETYPE VFT_DLL)
    set(suffix .dll)
  endif()
  set(VELA_RC_NAME ${target})
  set(VELA_RC_FILE ${target}${suffix})
  set(VELA_RC_DESCRIPTION "${description}")
  set(VELA_RC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)
  string(REPLACE "." "," VELA_RC_VERSION_COMMAS ${VELA_RC_VERSION})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# A ctest check that reads target's import table back: it imports only
# KERNEL32, msvcrt and the host runtime, and the runtime by ordinal alone.
function(vela_windows_import_check target)
  if(NOT WIN32 OR NOT VELA_TESTS)
    return()
  endif()
  add_test(NAME ${target}.imports
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
            -DHOSTRT_DLL=${VELA_HOSTRT_DLL} -P ${PROJECT_SOURCE_DIR}/host/windows/check_imports.cmake)
  set_tests_properties(${target}.imports PROPERTIES LABELS "unit;wine")
endfunction()

# A ctest check that reads target's export table back: exactly the given
# "Name@ordinal" entries, each by name and ordinal. With TABLE_ONLY, up to the
# last ordinal given: the DLL may export more above it.
#   vela_windows_export_check(velaExtMgr MainEntryPoint@1 EMHandlerProc@2)
function(vela_windows_export_check target)
  if(NOT WIN32 OR NOT VELA_TESTS)
    return()
  endif()
  cmake_parse_arguments(E "TABLE_ONLY" "" "" ${ARGN})
  add_test(NAME ${target}.exports
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
            "-DEXPECTED=${E_UNPARSED_ARGUMENTS}" -DTABLE_ONLY=${E_TABLE_ONLY}
            -P ${PROJECT_SOURCE_DIR}/host/windows/check_exports.cmake)
  set_tests_properties(${target}.exports PROPERTIES LABELS "unit;wine")
endfunction()
