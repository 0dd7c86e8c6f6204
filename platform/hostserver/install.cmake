# The data directory of an installed host: host.ini and, from the Java side's
# template, the default profile. The program directory itself is filled by
# every part's own install rules (DESTINATION ".", "jvm/bin/...", "osgi-vela").
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/host.ini DESTINATION data)
install(DIRECTORY ${CMAKE_BINARY_DIR}/hostdata-template/ DESTINATION data OPTIONAL)
