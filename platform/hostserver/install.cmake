# The data directory of an installed host gets the server's configuration
# file only where it has none, so an admin's edits survive every install; the
# shipped file always lands beside it as host.ini.sample. The default profile
# comes the same way from the Java side's own data install, and the program
# directory is filled by every part's own install rules (DESTINATION ".",
# "jvm/bin/...", "osgi-vela").
vela_install_config_file(host.ini data)
