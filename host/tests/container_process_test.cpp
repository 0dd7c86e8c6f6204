// The container-process test: which executable names keep the libraries idle.
#include "host/container_process.h"
#include "host/host.h"
#include "host/testing/host_double.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    const char *name;
    bool container;
};

#ifdef _WIN32
const NameCase kNames[] = {
    {"C:\\Host\\nvela.exe", true},
    {"C:\\vela.exe.d\\hserver.exe", true},   // the marker anywhere in the name
    {"C:\\Host\\NVELA.EXE", false},          // compared with its case
    {"C:\\Host\\nvela", false},
    {"C:\\Host\\hserver.exe", false},
    {"", false},
};
#else
const NameCase kNames[] = {
    {"/opt/host/nvela", true},
    {"nvela", true},
    {"/opt/vela/hserver", false},            // a folder named like the task does not count
    {"/opt/nvela/hserver", false},
    {"/opt/host/NVELA", false},              // compared with its case
    {"/opt/host/nvela.sh", false},
    {"/opt/host/xnvela", false},
    {"", false},
};
#endif

TEST(ContainerProcess, NamesThatMarkTheContainer)
{
    for (const NameCase &c : kNames)
        EXPECT_EQ(HostNameIsContainer(c.name) != 0, c.container) << c.name;
}

TEST(ContainerProcess, ReadsTheExecutableNameCutTo255Bytes)
{
    hostdouble::Host &h = hostdouble::reset();
    h.processFileName = std::string(300, 'x');
    EXPECT_EQ(HostIsContainerProcess(), 0);
    ASSERT_EQ(h.count("HostProcessFileName"), 1u);
    EXPECT_EQ(h.callsTo("HostProcessFileName")[0].arg(1), "255");
#ifdef _WIN32
    h.processFileName = "C:\\srv\\host\\nvela.exe";
#else
    h.processFileName = "/srv/host/nvela";
#endif
    EXPECT_NE(HostIsContainerProcess(), 0);
}

}  // namespace
