/* What the hook driver shows the host: everything else stays hidden. */
#ifndef VELADBHOOK_EXPORT_H
#define VELADBHOOK_EXPORT_H

#if defined(_WIN32)
#define VELA_HOOK_EXPORT
#else
#define VELA_HOOK_EXPORT __attribute__((visibility("default")))
#endif

#endif
