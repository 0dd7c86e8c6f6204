/* The container-process test's pure half, for tests of the marker rule. */
#ifndef HOST_CONTAINER_PROCESS_H
#define HOST_CONTAINER_PROCESS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero when an executable's full file name is the container's. */
int HostNameIsContainer(const char *name);

#ifdef __cplusplus
}
#endif

#endif
