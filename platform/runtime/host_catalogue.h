/*
 * How a program carries its message catalogue on Linux, where there are no
 * string-table resources: an exported table of (id, text) rows ended by a row
 * whose text is null. The runtime finds it by symbol name in the executable
 * (link with -Wl,--export-dynamic-symbol=HostStringTable). On Windows the same
 * texts are a STRINGTABLE resource, language 1033.
 */
#ifndef PLATFORM_RUNTIME_HOST_CATALOGUE_H
#define PLATFORM_RUNTIME_HOST_CATALOGUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostStringEntry {
    uint32_t id;
    const char *text;
} HostStringEntry;

#define HOST_STRING_TABLE_SYMBOL "HostStringTable"

#ifdef __cplusplus
}
#endif

#endif
