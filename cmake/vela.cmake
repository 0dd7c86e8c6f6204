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
  endif()
endfunction()

include(GoogleTest)
