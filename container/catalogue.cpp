// catalogue.cpp - the message catalogue as the table the Linux host runtime
// looks up by symbol in the executable; Windows carries messages.rc instead.
#include "platform/runtime/host_catalogue.h"

extern "C" {

// Exported from the executable (linked with --export-dynamic-symbol).
__attribute__((visibility("default"))) extern const HostStringEntry HostStringTable[];

const HostStringEntry HostStringTable[] = {
#define VELA_MESSAGE(id, name, text) {id, text},
#include "container/messages.inc"
#undef VELA_MESSAGE
    {0, nullptr},  // end of the table
};

}  // extern "C"

static_assert(sizeof HostStringTable / sizeof HostStringTable[0] == 31 + 1, "31 texts and the end row");
