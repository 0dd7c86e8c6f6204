# What check_exports.cmake and check_imports.cmake both read: the tables
# objdump prints for the Windows file FILE, as a list of lines in OUT. A ';' in
# the listing is escaped first, so every line stays one list entry.
function(read_pe_listing out)
  execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${FILE}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
