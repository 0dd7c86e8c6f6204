/*
 * config_text.cpp - host.ini lines into NAME=value settings.
 */
#include "config_text.h"

namespace hostrt {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

}  // namespace

// Changes only the ASCII letters A to Z, whatever the locale. HostConfigGet passes its lookup name
// through here too, so stored and requested names meet in one form.
std::string configName(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return out;
}

void parseConfigText(std::string_view text, std::map<std::string, std::string> &values)
{
    while (!text.empty()) {
        // Without a final '\n', end is npos: substr then takes the rest and the text is emptied,
        // so the last line still counts.
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        // The first '=' splits the line: "A = b=c" stores "b=c" under "a".
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view name = trim(line.substr(0, eq));
        if (name.empty())
            continue;
        values[configName(name)] = std::string(trim(line.substr(eq + 1)));
    }
}

}  // namespace hostrt
