# vela_bnd_bundle: compile Java sources with javac and make an OSGi bundle of them with bnd.
#
#   vela_bnd_bundle(<target>
#     BND       <file.bnd>         the bundle's bnd instructions (configured with @ONLY first,
#                                   so @VELA_JAVA_VERSION@ and other CMake variables work)
#     OUTPUT    <path/to/x.jar>    where the bundle goes
#     SOURCES   <a.java> ...       the sources to compile (none for a bundle that only wraps jars)
#     CLASSPATH <jar or target> ... what the sources compile against and bnd analyses; a target
#                                   made by this function or by add_jar stands for its jar)
#
# bnd sees the compiled classes and the CLASSPATH, so the .bnd file names packages
# (Private-Package, Export-Package, or -includeresource for a whole jar) and bnd computes
# Import-Package with version ranges and the uses directives and, for
# classes annotated with the Declarative Services annotations, the OSGI-INF component XML.
# The target's JAR_FILE property is the bundle, so add_jar(INCLUDE_JARS <target>) and
# $<TARGET_PROPERTY:<target>,JAR_FILE> find it. bnd's errors fail the build. The instructions
# every bundle shares (execution environment, reproducible jars) are in common.bnd beside this.
find_program(VELA_BND bnd REQUIRED)
set(VELA_BND_COMMON ${CMAKE_CURRENT_LIST_DIR}/common.bnd)

function(vela_bnd_bundle target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BND;OUTPUT" "SOURCES;CLASSPATH")
  if(NOT arg_BND OR NOT arg_OUTPUT)
    message(FATAL_ERROR "vela_bnd_bundle(${target}): BND and OUTPUT are required")
  endif()
  get_filename_component(bnd_in ${arg_BND} ABSOLUTE)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.bnd.dir)
  configure_file(${bnd_in} ${work}/own.bnd @ONLY)
  # the bundle's own instructions come last, so they override the shared ones
  set(bnd_file ${work}/${target}.bnd)
  file(CONFIGURE OUTPUT ${bnd_file}
    CONTENT "-include: ${VELA_BND_COMMON}, ${work}/own.bnd\n" @ONLY)

  set(jars)
  set(deps)
  foreach(entry IN LISTS arg_CLASSPATH)
    if(TARGET ${entry})
      get_target_property(jar ${entry} JAR_FILE)
      list(APPEND jars ${jar})
      list(APPEND deps ${entry})
    else()
      list(APPEND jars ${entry})
    endif()
  endforeach()
  string(JOIN ":" class_path ${jars})
  set(bnd_cp)
  foreach(jar IN LISTS jars)
    list(APPEND bnd_cp --classpath ${jar})
  endforeach()

  set(classes ${work}/classes)
  set(stamp ${work}/classes.stamp)
  if(arg_SOURCES)
    list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
    string(JOIN "\n" source_lines ${arg_SOURCES})
    file(WRITE ${work}/sources.txt "${source_lines}\n")
    # a fresh class directory each time, so a deleted source leaves no class behind
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${classes}
      COMMAND ${Java_JAVAC_EXECUTABLE} ${CMAKE_JAVA_COMPILE_FLAGS} -cp "${class_path}" -d ${classes}
        @${work}/sources.txt
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${arg_SOURCES} ${jars} ${deps}
      COMMENT "Compiling ${target}"
      VERBATIM)
  else()
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${classes}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      VERBATIM)
  endif()

  get_filename_component(out_dir ${arg_OUTPUT} DIRECTORY)
  add_custom_command(OUTPUT ${arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${arg_OUTPUT}
    COMMAND ${VELA_BND} buildx --noeclipse --force --output ${arg_OUTPUT}
      --classpath ${classes} ${bnd_cp} ${bnd_file}
    # bnd dates the jar file by its newest entry, older than the inputs just made: the build
    # would make it again at every run until nothing it depends on was newer
    COMMAND ${CMAKE_COMMAND} -E touch ${arg_OUTPUT}
    DEPENDS ${stamp} ${bnd_file} ${work}/own.bnd ${VELA_BND_COMMON} ${jars} ${deps}
    WORKING_DIRECTORY ${work}
    COMMENT "Making bundle ${target} with bnd"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${arg_OUTPUT})
  set_target_properties(${target} PROPERTIES JAR_FILE ${arg_OUTPUT})
  if(deps)
    add_dependencies(${target} ${deps})
  endif()
endfunction()
