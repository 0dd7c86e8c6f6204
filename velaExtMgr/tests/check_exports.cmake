# Fails unless the shared library LIBRARY exports exactly the symbols EXPECTED
# (a ;-list) to the dynamic symbol table: nothing else may reach the symbol
# space of the host process.
#   cmake -DLIBRARY=<file> -DEXPECTED=<a;b> -P check_exports.cmake
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ @]+)")
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT found)
set(wanted ${EXPECTED})
list(SORT wanted)
if(NOT found STREQUAL wanted)
  message(FATAL_ERROR "${LIBRARY} exports [${found}], expected [${wanted}]")
endif()
message(STATUS "${LIBRARY} exports exactly [${found}]")
