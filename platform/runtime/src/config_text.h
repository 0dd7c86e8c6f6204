/*
 * config_text.h - the text of host.ini into its settings, with no file or
 * system call in sight, so that any bytes can be fed to it directly.
 *
 * NAME=value lines; names case-blind (kept in lower case), name and value
 * trimmed of blanks, tabs and CR; blank lines and lines starting with ';' or
 * '#' are skipped, lines without '=' or with an empty name are ignored; a
 * later line wins. Lines may be of any length: a line ends only at '\n'.
 */
#ifndef HOSTRT_CONFIG_TEXT_H
#define HOSTRT_CONFIG_TEXT_H

#include <map>
#include <string>
#include <string_view>

namespace hostrt {

void parseConfigText(std::string_view text, std::map<std::string, std::string> &values);

/* A setting's name as the settings keep it (ASCII letters in lower case). */
std::string configName(std::string_view name);

}  // namespace hostrt

#endif
