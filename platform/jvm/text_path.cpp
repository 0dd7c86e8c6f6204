/*
 * text_path.cpp - see text_path.h. Windows takes a UTF-8 name only through
 * its wide functions.
 */
#include "text_path.h"

#ifdef _WIN32
#include "host/windows/utf8.h"
#endif

FILE *OpenForReading(const char *path)
{
#ifdef _WIN32
    return _wfopen(utf8::widen(path).c_str(), L"rb");
#else
    return fopen(path, "rb");
#endif
}
