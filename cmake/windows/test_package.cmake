# Run by cpack after the admin's zip: the test component, installed on its own
# and zipped as CPACK_VELA_TEST_PACKAGE.zip beside it, under a folder of that name.
set(stage ${CPACK_TOPLEVEL_DIRECTORY}/test-stage)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${CPACK_VELA_BUILD_DIR} --component test
                        --prefix ${stage}/${CPACK_VELA_TEST_PACKAGE}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the install of the test component failed")
endif()
file(MAKE_DIRECTORY ${CPACK_OUTPUT_FILE_PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${CPACK_OUTPUT_FILE_PREFIX}/${CPACK_VELA_TEST_PACKAGE}.zip
                        --format=zip ${CPACK_VELA_TEST_PACKAGE}
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE result)
file(REMOVE_RECURSE ${stage})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot zip ${CPACK_VELA_TEST_PACKAGE}")
endif()
message(STATUS "- package: ${CPACK_OUTPUT_FILE_PREFIX}/${CPACK_VELA_TEST_PACKAGE}.zip generated.")
