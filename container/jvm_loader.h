// jvm_loader.h - loading the host's JVM library and creating the JVM.
#ifndef CONTAINER_JVM_LOADER_H
#define CONTAINER_JVM_LOADER_H

#include "container/container_context.h"
#include "host/host.h"

// The JVM option list holds at most this many entries.
#define JVM_MAX_OPTIONS 14

// Loads the JVM library of the flavour the settings ask for, builds the option
// list and creates the JVM; sets createJavaVM and, on success, jvm and env.
// A nonzero status only when the options file fails its check or the
// library-path text cannot be allocated; other failures are logged and leave
// jvm or env null.
HostStatus LoadJvm(ContainerContext *context);

#endif
