/* What the extension shows the host: everything else stays hidden. */
#ifndef VELAEXTMGR_EXPORT_H
#define VELAEXTMGR_EXPORT_H

#if defined(_WIN32)
#define VELA_EXPORT
#else
#define VELA_EXPORT __attribute__((visibility("default")))
#endif

#endif
