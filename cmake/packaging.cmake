# The Windows package: `cmake --install` lays out the host program directory
# (the deliverables, the runtime stand-in, osgi-vela and data as on Linux, and
# an empty jvm\bin for the administrator's JVM); `cpack` zips that layout.
if(NOT WIN32)
  return()
endif()

install(DIRECTORY DESTINATION jvm/bin/classic)
install(DIRECTORY DESTINATION jvm/bin/fastvm)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/jvm-README.txt DESTINATION jvm/bin RENAME README.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME vela)
set(CPACK_PACKAGE_VENDOR Orka)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "vela Java tasklet runtime for the host server")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME vela-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
