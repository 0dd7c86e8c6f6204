# The install's class-data archive and the collector beside it (cmake -P, label jvm):
#   cmake -DBUILD=<build tree> -DCOLLECTOR=<the collector options it installs, joined by |> -P install_archive_test.cmake
# An install writes the collector's options right before the archive's in jvm-cds.options; a second
# install keeps the archive; an archive that was made under another collector is made again.
string(RANDOM LENGTH 10 suffix)
set(prefix "${BUILD}/install-archive-test-${suffix}")
set(options "${prefix}/osgi-vela/jvm-cds.options")
string(REPLACE "|" "\n" collector_lines "${COLLECTOR}")

function(fail text)
  file(REMOVE_RECURSE "${prefix}")
  message(FATAL_ERROR "${text}")
endfunction()

function(install_into out)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("install ended with ${rc}:\n${said}")
  endif()
  set(${out} "${said}" PARENT_SCOPE)
endfunction()

function(expect_archive said what)
  if(NOT said MATCHES "${what}: [^\n]*vela\\.jsa")
    fail("the install did not say \"${what}\" of the archive:\n${said}")
  endif()
  file(READ "${options}" written)
  string(FIND "${written}" "\n${collector_lines}\n-XX:SharedArchiveFile=" at)
  if(at EQUAL -1)
    fail("jvm-cds.options does not give the collector (${COLLECTOR}) before the archive:\n${written}")
  endif()
endfunction()

install_into(said)
expect_archive("${said}" "Class-data archive")
install_into(said)
expect_archive("${said}" "Up-to-date")

# as an install under another collector leaves it
file(READ "${options}" written)
string(REPLACE "\n${collector_lines}\n-XX:SharedArchiveFile=" "\n-XX:+UseEpsilonGC\n-XX:SharedArchiveFile="
  written "${written}")
file(WRITE "${options}" "${written}")
install_into(said)
expect_archive("${said}" "Class-data archive")

file(REMOVE_RECURSE "${prefix}")
