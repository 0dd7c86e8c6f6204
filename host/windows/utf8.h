/*
 * utf8.h - UTF-8 texts to and from the system's wide characters, for the
 * Windows parts that keep every text in UTF-8 (the runtime stand-in, the JVM
 * adapter, the tests) and call the system's wide functions: its 8-bit
 * functions would use the ANSI code page, which cannot hold every name.
 */
#ifndef HOST_WINDOWS_UTF8_H
#define HOST_WINDOWS_UTF8_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace utf8 {

/* Bytes that are not UTF-8 become U+FFFD. */
inline std::wstring widen(std::string_view text)
{
    if (text.empty() || text.size() > 0x7FFFFFFF)
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring out(n > 0 ? (size_t)n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), n);
    return out;
}

/* A lone surrogate becomes U+FFFD. */
inline std::string narrow(std::wstring_view text)
{
    if (text.empty() || text.size() > 0x7FFFFFFF)
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace utf8

#endif
