/*
 * libraries_test.cpp - velaExtMgr.dll and velaDbHook.dll as the host loads
 * them, in a host process of their own on the Windows runtime stand-in: this
 * process reads "MQ$VELA" as the container would.
 */
#include "host/host.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using wintest::Child;
using wintest::TempDir;

std::string windowsPath(const char *path)
{
    std::string out = path;
    for (char &c : out)
        if (c == '/')
            c = '\\';
    return out;
}

/* Everything waiting on the queue now, then for a little while longer. */
std::vector<std::string> drain(HostHandle queue, DWORD settleMs)
{
    std::vector<std::string> messages;
    char buffer[512];
    ULONGLONG end = GetTickCount64() + settleMs;
    while (GetTickCount64() < end) {
        uint16_t length = 0;
        if (HostQueueGet(queue, buffer, sizeof buffer, 0, 50, &length) == 0)
            messages.emplace_back(buffer, length);
    }
    return messages;
}

TEST(Libraries, HostProcessRegistersPostsAndWithdraws)
{
    TempDir data;
    wintest::HostData host(data.path());
    ASSERT_EQ(HostQueueCreate("MQ$VELA", 0, 0), 0);
    HostHandle queue = 0;
    ASSERT_EQ(HostQueueOpen("MQ$VELA", 0, &queue), 0);

    std::string out = data / "host.txt";
    Child worker({windowsPath(WT_HELPER), "host", windowsPath(WT_HOSTPROG)}, {{"HOST_DATA_DIR", data.path()}}, out);
    ASSERT_EQ(worker.finish(30000), 0) << wintest::readFile(out);
    EXPECT_EQ(wintest::readLines(out),
              (std::vector<std::string>{"loaded registrations 0", "entries 0 0", "registrations 51", "vector 4", "raised 1",
                                        "hook 0", "unloaded registrations 0"}));
    EXPECT_EQ(drain(queue, 500), (std::vector<std::string>{"[[event:69]];",
                                                           "[[dbhookevent:500]];memo,C:\\data\\sales.nsf,abc,0"}));
    HostQueueClose(queue, 0);
}

TEST(Libraries, ProcessNamedVelaExeRegistersNothing)
{
    TempDir data;
    wintest::HostData host(data.path());
    ASSERT_EQ(HostQueueCreate("MQ$VELA", 0, 0), 0);
    HostHandle queue = 0;
    ASSERT_EQ(HostQueueOpen("MQ$VELA", 0, &queue), 0);

    std::string container = data / "hostvela.exe";
    ASSERT_TRUE(wintest::copyFile(windowsPath(WT_HELPER), container));
    std::string out = data / "host.txt";
    Child worker({container, "host", windowsPath(WT_HOSTPROG)}, {{"HOST_DATA_DIR", data.path()}}, out);
    ASSERT_EQ(worker.finish(30000), 0) << wintest::readFile(out);
    EXPECT_EQ(wintest::readLines(out),
              (std::vector<std::string>{"loaded registrations 0", "entries 0 0", "registrations 0", "vector 0", "raised 0",
                                        "unloaded registrations 0"}));
    EXPECT_TRUE(drain(queue, 300).empty());
    HostQueueClose(queue, 0);
}

}  // namespace
