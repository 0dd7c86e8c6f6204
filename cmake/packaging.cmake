# The Windows packages. `cmake --install` lays out the host program directory
# in two components (`--component admin` for the admin's alone); `cpack` zips
# each:
#   admin  vela-<version>-win64.zip: only what goes onto a real host (the
#          deliverables and the JVM adapter, stripped, the Java side, data\,
#          INSTALL.txt, host.ini.sample, TASKLETS.txt), every text with CRLF
#   test   vela-<version>-win64-test.zip: the stand-ins that must never reach a
#          real host (the runtime stand-in, the scripted JVM) and the debug
#          files of the stripped binaries, for a debugger
# Anything installed without a component is the admin's.
if(NOT WIN32)
  return()
endif()

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME admin)

install(DIRECTORY DESTINATION jvm/bin/classic)
install(DIRECTORY DESTINATION jvm/bin/fastvm)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/jvm-README.txt DESTINATION jvm/bin RENAME README.txt)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/jdk.ini.sample DESTINATION jvm/bin)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/INSTALL.txt ${CMAKE_CURRENT_LIST_DIR}/windows/host.ini.sample
  DESTINATION .)
# The tasklet developer's guide, which the profiles name.
install(FILES ${PROJECT_SOURCE_DIR}/java/README.md DESTINATION . RENAME TASKLETS.txt)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/README-test.txt DESTINATION . COMPONENT test)

# The shipped binaries: target, file name, the folders it is installed to.
set(vela_shipped_binaries
  "nvela|nvela.exe|."
  "velaExtMgr|velaExtMgr.dll|."
  "velaDbHook|velaDbHook.dll|."
  "jvm_adapter|jvm.dll|jvm/bin/classic,jvm/bin/fastvm")
set(VELA_SYMBOLS_DIR ${CMAKE_BINARY_DIR}/symbols)

# Every text file of an installed component gets CRLF line ends.
set(vela_crlf_code [[
  set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(GLOB_RECURSE texts "${prefix}/*.txt" "${prefix}/*.sample" "${prefix}/*.ini" "${prefix}/*.options"
       "${prefix}/*.properties")
  foreach(text ${texts})
    file(READ "${text}" content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE "${text}" "${content}")
  endforeach()
]])

# Runs once the whole tree is known, so that its install rules come after
# every target's: the debug files are made at build time from the built
# binaries; the install strips its copies and links each to its debug file.
function(vela_windows_package)
  set(debug_files "")
  set(strip_code "set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")\n")
  foreach(entry ${vela_shipped_binaries})
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 target)
    list(GET fields 1 file)
    list(GET fields 2 folders)
    if(NOT TARGET ${target})
      continue()
    endif()
    string(REPLACE "," ";" folders "${folders}")
    list(GET folders 0 first)
    set(debug ${VELA_SYMBOLS_DIR}/${first}/${file}.debug)
    add_custom_command(OUTPUT ${debug}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VELA_SYMBOLS_DIR}/${first}
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
      DEPENDS ${target}
      COMMENT "Debug file of ${file}")
    list(APPEND debug_files ${debug})
    foreach(folder ${folders})
      install(FILES ${debug} DESTINATION symbols/${folder} COMPONENT test)
      string(APPEND strip_code
        "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all \"--add-gnu-debuglink=${debug}\"\n"
        "  \"\${prefix}/${folder}/${file}\" RESULT_VARIABLE stripped)\n"
        "if(NOT stripped EQUAL 0)\n"
        "  message(FATAL_ERROR \"cannot strip \${prefix}/${folder}/${file}\")\n"
        "endif()\n")
    endforeach()
  endforeach()
  add_custom_target(vela_debug_files ALL DEPENDS ${debug_files})
  install(CODE "${strip_code}" COMPONENT admin)
  # The profiles point at the guide by its name in the source tree.
  install(CODE [[
    file(GLOB profiles "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/data/osgi-vela/profiles/*.properties")
    foreach(profile ${profiles})
      file(READ "${profile}" content)
      string(REPLACE "java/README.md" "TASKLETS.txt" content "${content}")
      file(WRITE "${profile}" "${content}")
    endforeach()
  ]] COMPONENT admin)
  install(CODE "${vela_crlf_code}" COMPONENT admin)
  install(CODE "${vela_crlf_code}" COMPONENT test)
  if(VELA_TESTS)
    add_test(NAME windows_packages
      COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DOBJDUMP=${CMAKE_OBJDUMP}
              -DHOSTRT_DLL=${VELA_HOSTRT_DLL} -DWORK=${CMAKE_BINARY_DIR}/package-check
              -P ${PROJECT_SOURCE_DIR}/host/windows/check_packages.cmake)
    set_tests_properties(windows_packages PROPERTIES LABELS "unit;wine")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vela_windows_package)

# cpack zips the admin component; after it, the test component is zipped on
# its own, under a folder of its own, so that unzipping both in one place never
# lays a stand-in beside the deliverables.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vela)
set(CPACK_PACKAGE_VENDOR Orka)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "vela Java tasklet runtime for the host server")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vela-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};vela;admin;/")
set(CPACK_VELA_BUILD_DIR ${CMAKE_BINARY_DIR})
set(CPACK_VELA_TEST_PACKAGE vela-${PROJECT_VERSION}-win64-test)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/windows/test_package.cmake)
include(CPack)
