// server_config.cpp - host.ini lines into the server's settings.
#include "server_config.h"

#include "words.h"

#include <cctype>

namespace hostserver {

namespace {

// Turns the text of host.ini into a ServerConfig; reading the file is left to the caller.
// ParseIniText cuts the text into lines and maps lower-case names to trimmed values, and
// ReadServerConfig picks the names it knows from that map, splits lists with SplitList and checks
// numbers. A setting that is absent, or a number that is refused, keeps the default from
// ServerConfig; a refused number also adds a warning.
std::string Trim(const std::string &text)
{
    size_t b = 0, e = text.size();
    while (b < e && std::isspace((unsigned char)text[b]))
        ++b;
    while (e > b && std::isspace((unsigned char)text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// Cuts at any one of the separator characters and drops blank items, so "a, b" cut at comma and
// blank gives a and b with no empty item between them.
std::vector<std::string> SplitList(const std::string &value, const std::string &separators)
{
    std::vector<std::string> items;
    std::string current;
    for (char c : value) {
        if (separators.find(c) != std::string::npos) {
            std::string t = Trim(current);
            if (!t.empty())
                items.push_back(t);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last item has no separator after it and is taken here.
    std::string t = Trim(current);
    if (!t.empty())
        items.push_back(t);
    return items;
}

}  // namespace

std::map<std::string, std::string> ParseIniText(const std::string &text)
{
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[')
            continue;
        size_t eq = line.find('=');
        // The line is already trimmed, so an '=' at position 0 means there is no name.
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string name = Trim(line.substr(0, eq));
        for (char &c : name)
            c = (char)std::tolower((unsigned char)c);
        // Only the first '=' divides: "A = b=c" stores "b=c" under "a".
        values[name] = Trim(line.substr(eq + 1));
    }
    return values;
}

ServerConfig ReadServerConfig(const std::string &iniText, std::vector<std::string> *warnings)
{
    ServerConfig config;
    auto values = ParseIniText(iniText);
    // Cut at ";" alone, because a task's command line has blanks of its own.
    if (auto it = values.find("servertasks"); it != values.end())
        config.serverTasks = SplitList(it->second, ";");
    if (auto it = values.find("extensions"); it != values.end())
        config.extensions = SplitList(it->second, ", \t");
    if (auto it = values.find("hookdrivers"); it != values.end())
        config.hookDrivers = SplitList(it->second, ", \t");
    if (auto it = values.find("workers"); it != values.end()) {
        long long n = 0;
        // On refusal n is not used, and the warning names the default that stays in force.
        if (ParseInteger(it->second, 1, 32, &n))
            config.workers = (int)n;
        else if (warnings)
            warnings->push_back("Workers=" + it->second + " is not a number from 1 to 32; using " +
                                std::to_string(config.workers));
    }
    if (auto it = values.find("taskstopseconds"); it != values.end()) {
        long long n = 0;
        if (ParseInteger(it->second, 1, 3600, &n))
            config.taskStopSeconds = (int)n;
        else if (warnings)
            warnings->push_back("TaskStopSeconds=" + it->second + " is not a number from 1 to 3600; using " +
                                std::to_string(config.taskStopSeconds));
    }
    return config;
}

}  // namespace hostserver
