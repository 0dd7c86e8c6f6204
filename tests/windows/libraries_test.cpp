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
using wintest::windowsPath;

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

/* A data directory of its own with "MQ$VELA" created and open here, as the
 * container holds it, and a host process started on it. */
class Libraries : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(HostQueueCreate("MQ$VELA", 0, 0), 0);
        ASSERT_EQ(HostQueueOpen("MQ$VELA", 0, &queue), 0);
    }
    void TearDown() override
    {
        if (queue)
            HostQueueClose(queue, 0);
    }

    /* Runs program as a host process to its end; its exit code. */
    long runHost(const std::string &program)
    {
        Child worker({program, "host", windowsPath(WT_HOSTPROG)}, {{"HOST_DATA_DIR", data.path()}}, output());
        return worker.finish(30000);
    }
    std::string output() const { return data / "host.txt"; }

    TempDir data;
    wintest::HostData host{data.path()};
    HostHandle queue = 0;
};

TEST_F(Libraries, HostProcessRegistersPostsAndWithdraws)
{
    ASSERT_EQ(runHost(windowsPath(WT_HELPER)), 0) << wintest::readFile(output());
    EXPECT_EQ(wintest::readLines(output()),
              (std::vector<std::string>{"loaded registrations 0", "entries 0 0", "registrations 51", "vector 4", "raised 1",
                                        "hook 0", "unloaded registrations 0"}));
    EXPECT_EQ(drain(queue, 500), (std::vector<std::string>{"[[event:69]];",
                                                           "[[dbhookevent:500]];memo,C:\\data\\sales.nsf,abc,0"}));
}

TEST_F(Libraries, ProcessNamedVelaExeRegistersNothing)
{
    std::string container = data / "hostvela.exe";
    ASSERT_TRUE(wintest::copyFile(windowsPath(WT_HELPER), container));
    ASSERT_EQ(runHost(container), 0) << wintest::readFile(output());
    EXPECT_EQ(wintest::readLines(output()),
              (std::vector<std::string>{"loaded registrations 0", "entries 0 0", "registrations 0", "vector 0", "raised 0",
                                        "unloaded registrations 0"}));
    EXPECT_TRUE(drain(queue, 300).empty());
}

}  // namespace
