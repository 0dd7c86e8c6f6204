/*
 * config_reader_fuzz.cpp - host.ini text of any bytes through the
 * configuration reader. What it reads must be settings a file could state:
 * names not empty, in lower case, neither holding a line end nor starting or
 * ending with a blank; values likewise free of line ends and outer blanks;
 * and writing the settings back out as NAME=value lines reads back the same.
 */
#include "platform/runtime/src/config_text.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool wellFormed(const std::string &text)
{
    if (text.find('\n') != std::string::npos)
        return false;
    return text.empty() || (!isBlank(text.front()) && !isBlank(text.back()));
}

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::map<std::string, std::string> values;
    hostrt::parseConfigText(std::string_view(reinterpret_cast<const char *>(data), size), values);
    std::string written;
    for (const auto &[name, value] : values) {
        require(!name.empty() && wellFormed(name) && wellFormed(value));
        require(name.front() != ';' && name.front() != '#' && name.find('=') == std::string::npos);
        for (char c : name)
            require(c < 'A' || c > 'Z');
        written += name + "=" + value + "\n";
    }
    std::map<std::string, std::string> again;
    hostrt::parseConfigText(written, again);
    require(again == values);
    return 0;
}
