# Shared helpers of the build.

# Adds every direct subdirectory of the current source directory that has a
# CMakeLists.txt, in name order, so that parts can be added without touching
# their parent.
function(vela_add_present_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# Places a target's output in the host program directory (or a subdirectory of it).
function(vela_install_to_hostprog target)
  set(sub "")
  if(ARGC GREATER 1)
    set(sub "/${ARGV1}")
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${VELA_HOST_PROGRAM_DIR}${sub}
    LIBRARY_OUTPUT_DIRECTORY ${VELA_HOST_PROGRAM_DIR}${sub})
endfunction()

# Installs a file an admin edits: it goes to DESTINATION (under the prefix)
# only where there is none yet, so the admin's edits survive every install,
# and the shipped one always lands beside it as NAME.sample.
function(vela_install_config_file file destination)
  get_filename_component(name ${file} NAME)
  get_filename_component(path ${file} ABSOLUTE)
  install(FILES ${path} DESTINATION ${destination} RENAME ${name}.sample)
  install(CODE "
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    if(EXISTS \"\${target}\")
      message(STATUS \"Kept: \${target} (the shipped one is ${name}.sample beside it)\")
    else()
      file(INSTALL \"${path}\" DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
    endif()")
endfunction()

# A GoogleTest executable registered with ctest under the given labels; nothing
# when tests are off.
#   vela_gtest(NAME name SOURCES ... LIBS ... LABELS unit ...)
function(vela_gtest)
  if(NOT VELA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT WIN32)
    gtest_discover_tests(${T_NAME} NO_PRETTY_VALUES PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
  elseif(VELA_WINE)
    # Under Wine each start costs far more than a case: one run per executable.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS};wine" TIMEOUT 120)
  endif()
endfunction()

include(GoogleTest)

# Every Windows program and library starts on a clean Windows: the compiler's
# runtime (libgcc, libstdc++, winpthread) is linked in, never imported.
if(WIN32)
  add_link_options(-static)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/windows_checks.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

# A library the host loads into its own processes, made from its core static
# library: only the exports its export list names are visible (a version
# script on Linux, a module-definition file with ordinals on Windows), and no
# compiler runtime DLL follows it into the host's processes.
#   vela_host_process_library(NAME velaExtMgr CORE velaExtMgr_core SOURCES library_main.cpp
#                             DESCRIPTION "text of its version resource")
# expects NAME.map and NAME.def beside the caller's CMakeLists.txt.
function(vela_host_process_library)
  cmake_parse_arguments(L "" "NAME;CORE;DESCRIPTION" "SOURCES" ${ARGN})
  add_library(${L_NAME} SHARED ${L_SOURCES})
  target_link_libraries(${L_NAME} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${L_CORE}>" host_container_test host_process_name)
  if(TARGET hostrt)
    target_link_libraries(${L_NAME} PRIVATE hostrt)
  endif()
  set_target_properties(${L_NAME} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  if(WIN32)
    target_sources(${L_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${L_NAME}.def)
    set_target_properties(${L_NAME} PROPERTIES PREFIX "")
    target_link_options(${L_NAME} PRIVATE -static)
  else()
    set(map ${CMAKE_CURRENT_SOURCE_DIR}/${L_NAME}.map)
    target_link_options(${L_NAME} PRIVATE "LINKER:--version-script=${map}")
    set_target_properties(${L_NAME} PROPERTIES LINK_DEPENDS ${map})
  endif()
  vela_windows_version_resource(${L_NAME} "${L_DESCRIPTION}")
  vela_windows_import_check(${L_NAME})
  vela_install_to_hostprog(${L_NAME})
  install(TARGETS ${L_NAME} LIBRARY DESTINATION . RUNTIME DESTINATION .)
endfunction()
