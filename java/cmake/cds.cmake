# The class-data archive, made at install time from the installed jars.
#
# cmake --install runs the container's Java start-up calls (StartupRun, in the launcher jar) twice
# on the installed program directory with a scratch data directory: the first run lays down the
# framework storage, the second, on that kept storage as every later start finds it, ends with
# -XX:ArchiveClassesAtExit and so archives the launcher's, the framework's and the bundles'
# classes. It runs with the class path and heap options the container gives its JVM, which the
# archive must match to be used. The install then writes
#   osgi-vela/jvm-cds.options   the archive's options (written anew by every install)
#   data/jvm.options            only where none exists: the admin's options file, which host.ini
#                               names (VELA_JavaOptionsFile) and which includes jvm-cds.options
# A stale or missing archive costs start-up time only: the JVM checks the archive against the jars
# and passes over one that does not match, without a word (-Xlog:cds=off).
#
# The collector goes in jvm-cds.options beside the archive: the training runs under it, because an
# archive is laid out for its collector's heap, and the JVM leaves the parts it cannot map unused.
# The collector the latency and start-up figures chose (bench/README.md, "Collectors").
set(vela_measured_collector "-XX:+UseShenandoahGC")
set(VELA_JVM_GC "measured" CACHE STRING
  "The collector options (a list) the install's JVM options give the container: measured (the one bench/README.md chose), empty (the JVM's own choice) or options such as -XX:+UseSerialGC")
if(VELA_JVM_GC STREQUAL "measured")
  set(vela_collector "${vela_measured_collector}")
else()
  set(vela_collector "${VELA_JVM_GC}")
endif()
# one option a line in the options file; the benchmarks read the same lines from the build tree
string(REPLACE ";" "\\n" vela_collector_lines "${vela_collector}")
string(REPLACE ";" "\n" vela_collector_file "${vela_collector}")
file(WRITE ${CMAKE_BINARY_DIR}/jvm-collector.options "${vela_collector_file}\n")
# The admin's options file, on every platform (host.ini names it, so it must exist).
if(WIN32 OR CMAKE_CROSSCOMPILING)
  set(vela_cds_include "")
else()
  set(vela_cds_include "# The install's options: its class-data archive, for a faster start, and the collector:\\n-Xoptionsfile=\${prefix}/osgi-vela/jvm-cds.options\\n")
endif()
install(CODE "
  set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(options \"\${prefix}/data/jvm.options\")
  if(EXISTS \"\${options}\")
    message(STATUS \"Kept: \${options}\")
  else()
    file(WRITE \"\${options}\"
      \"# JVM options of the container, one a line (host.ini: VELA_JavaOptionsFile=jvm.options).\\n\"
      \"${vela_cds_include}\")
  endif()
")
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

# The JDK's own archive: a new JDK makes the dynamic archive on top of it unusable.
get_filename_component(vela_java_real ${Java_JAVA_EXECUTABLE} REALPATH)
get_filename_component(vela_jdk ${vela_java_real} DIRECTORY)
set(vela_jdk_archive ${vela_jdk}/../lib/server/classes.jsa)

install(CODE "
  set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(osgi \"\${prefix}/osgi-vela\")
  set(scratch \"\${osgi}/cds-training\")
  set(archive \"\${osgi}/vela.jsa\")
  # a JDK built without the chosen collector refuses to start with its options: such an install
  # gives the container the JVM's own collector instead of a JVM that cannot be created
  set(collector ${vela_collector})
  set(collector_lines \"${vela_collector_lines}\\n\")
  execute_process(COMMAND \"${Java_JAVA_EXECUTABLE}\" \${collector} -version
    RESULT_VARIABLE accepted OUTPUT_QUIET ERROR_QUIET)
  if(NOT accepted EQUAL 0)
    message(WARNING \"This JDK does not take the collector options ${vela_collector}; the container runs under the JVM's own collector\")
    set(collector)
    set(collector_lines \"\")
  endif()
  # an archive newer than every jar and the JDK's archive is kept: an install that changed no jar
  # costs no training run
  set(stale FALSE)
  if(NOT EXISTS \"\${archive}\" OR NOT EXISTS \"\${osgi}/jvm-cds.options\")
    set(stale TRUE)
  else()
    # an archive made under another collector is made again
    file(READ \"\${osgi}/jvm-cds.options\" written)
    string(FIND \"\${written}\" \"\\n\${collector_lines}-XX:SharedArchiveFile=\" at)
    if(at EQUAL -1)
      set(stale TRUE)
    endif()
  endif()
  file(GLOB_RECURSE jars \"\${osgi}/*.jar\" \"\${prefix}/data/osgi-vela/profiles/*\")
  foreach(f \${jars} \"${vela_jdk_archive}\")
    if(EXISTS \"\${f}\" AND NOT \"\${archive}\" IS_NEWER_THAN \"\${f}\")
      set(stale TRUE)
    endif()
  endforeach()
  if(NOT stale)
    message(STATUS \"Up-to-date: \${archive}\")
  else()
  file(REMOVE_RECURSE \"\${scratch}\")
  file(REMOVE \"\${archive}\")
  file(MAKE_DIRECTORY \"\${scratch}/osgi-vela\")
  file(COPY \"\${prefix}/data/osgi-vela/profiles\" DESTINATION \"\${scratch}/osgi-vela\")
  set(run \${collector} -Xrs -Xmx1024M -Xms64M -cp \"\${osgi}/launcher.jar\" com.orka.vela.launcher.StartupRun
    \"\${prefix}\" \"\${scratch}\" default -train)
  execute_process(COMMAND \"${Java_JAVA_EXECUTABLE}\" \${run} RESULT_VARIABLE first OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND \"${Java_JAVA_EXECUTABLE}\" -XX:ArchiveClassesAtExit=\${archive}
      -Xlog:cds=off -Xlog:cds+dynamic=off \${run}
    RESULT_VARIABLE second OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE_RECURSE \"\${scratch}\")
  if(first EQUAL 0 AND second EQUAL 0 AND EXISTS \"\${archive}\")
    message(STATUS \"Class-data archive: \${archive}\")
    file(WRITE \"\${osgi}/jvm-cds.options\"
      \"# Written by the install: the class-data archive made from this install's jars, and the collector\\n\"
      \"# it was made under.\\n\"
      \"\${collector_lines}-XX:SharedArchiveFile=\${archive}\\n-Xshare:auto\\n-Xlog:cds=off\\n-Xlog:cds+dynamic=off\\n\")
  else()
    message(WARNING \"No class-data archive (training runs ended with \${first}, \${second}); the container starts without one\")
    file(WRITE \"\${osgi}/jvm-cds.options\" \"# No class-data archive: the install could not make one.\\n\${collector_lines}\")
  endif()
  endif()
")
