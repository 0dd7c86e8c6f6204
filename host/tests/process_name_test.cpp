// The container-process test on the operating system's own answer: run once
// as nvela.exe (the container) and once under another name.
#include "host/container_process.h"
#include "host/host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProcessName, IsThisExecutablesFullName)
{
    char name[256];
    uint32_t length = HostProcessFileName(name, sizeof name);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof name);
    std::string text(name, length);
    EXPECT_EQ(text.find(':'), 1u) << text;  // a full path with its drive
    EXPECT_EQ(text.substr(text.size() - 4), ".exe") << text;
    EXPECT_EQ(HostIsContainerProcess() != 0, RUNS_AS_CONTAINER != 0) << text;
}

}  // namespace
