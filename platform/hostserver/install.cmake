# The data directory of an installed host gets the server's configuration
# file. The default profile comes from the Java side's own data install, and
# the program directory is filled by every part's own install rules
# (DESTINATION ".", "jvm/bin/...", "osgi-vela").
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/host.ini DESTINATION data)
