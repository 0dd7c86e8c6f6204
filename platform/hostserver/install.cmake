# The data directory of an installed host gets the server's configuration
# file only where it has none, so an admin's edits survive every install; the
# shipped file always lands beside it as host.ini.sample. The default profile
# comes from the Java side's own data install, and the program directory is
# filled by every part's own install rules (DESTINATION ".", "jvm/bin/...",
# "osgi-vela").
set(hostserver_shipped_ini ${CMAKE_CURRENT_SOURCE_DIR}/host.ini)
install(FILES ${hostserver_shipped_ini} DESTINATION data RENAME host.ini.sample)
install(CODE "
  set(ini \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/data/host.ini\")
  if(EXISTS \"\${ini}\")
    message(STATUS \"Kept: \${ini} (the shipped one is host.ini.sample beside it)\")
  else()
    file(INSTALL \"${hostserver_shipped_ini}\" DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/data\")
  endif()")
