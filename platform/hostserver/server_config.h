// server_config.h - what the host server reads from host.ini in the data
// directory at start.
//
//   ServerTasks=nvela -profile VELA     task command lines, ";" between tasks
//   Extensions=velaExtMgr               extension libraries, "," or blanks between names
//   HookDrivers=velaDbHook              database hook drivers, likewise
//   Workers=2                           worker processes (1 to 32)
//   TaskStopSeconds=10                  wait for a task to end after its quit request
//
// Names are case-blind; lines starting with '#' or ';' are comments. Any other
// variable (VELA_DEBUGADDRESS, VELA_JavaOptionsFile, ...) is left to the
// programs that read it through HostConfigGet.
#ifndef HOSTSERVER_SERVER_CONFIG_H
#define HOSTSERVER_SERVER_CONFIG_H

#include <map>
#include <string>
#include <vector>

namespace hostserver {

struct ServerConfig {
    std::vector<std::string> serverTasks;
    std::vector<std::string> extensions;
    std::vector<std::string> hookDrivers;
    int workers = 2;
    int taskStopSeconds = 10;
};

// NAME=value lines of an ini text; names folded to lower case. A later line wins.
std::map<std::string, std::string> ParseIniText(const std::string &text);

// The server's settings from an ini text; problems go to *warnings, one per line.
ServerConfig ReadServerConfig(const std::string &iniText, std::vector<std::string> *warnings);

}  // namespace hostserver

#endif
