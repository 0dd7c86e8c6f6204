// ContainerMain's start-up failures that come before any Java call.
#include "container/container_main.h"
#include "container/message_ids.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using containertest::creation;

JavaVM *const kSomeJvm = reinterpret_cast<JavaVM *>(0x1000);

struct StartRow {
    const char *name;
    std::function<void(hostdouble::Host &)> script;
    HostStatus result;
    std::vector<unsigned> logged;
    unsigned lastStatus;
    std::string lastText;
};

const StartRow kStartRows[] = {
    {"OptionsFileFails", [](auto &h) { h.config["VELA_JavaOptionsFile"] = "missing.options"; }, 0x0103,
     {MSG_OPTIONS_FILE_UNVERIFIED, MSG_JVM_CREATE_FAILED}, 0x0103,
     "An error occured while creating the JVM, return code is 259"},
    {"AllocationFails", [](auto &h) { h.allocationLimit = 0; }, 0x0106, {MSG_MEMORY_ERROR, MSG_JVM_CREATE_FAILED}, 0x0106,
     "An error occured while creating the JVM, return code is 262"},
    {"NoJvmLibrary", [](auto &h) { h.libraries = {"/elsewhere"}; }, 0, {MSG_NO_JVM_LIBRARY, MSG_JVM_NOT_VALID}, 0,
     "The JVM is not valid"},
    {"CreationFails", [](auto &) { creation().result = -1; }, 0, {MSG_JVM_CREATE_FAILED, MSG_JVM_NOT_VALID}, 0,
     "The JVM is not valid"},
    {"NoEnvironment", [](auto &) { creation().jvm = kSomeJvm; }, 0, {MSG_JVM_NOT_VALID}, 0, "The JVM is not valid"},
};

class StartFailureTable : public ::testing::TestWithParam<StartRow> {};

TEST_P(StartFailureTable, EndsTheRunBeforeAnyQueue)
{
    const StartRow &row = GetParam();
    hostdouble::Host &h = containertest::FreshHost();
    row.script(h);
    char program[] = "nvela";
    char *argv[] = {program, nullptr};

    EXPECT_EQ(ContainerMain(nullptr, 1, argv), row.result);

    EXPECT_EQ(h.loggedIds(), row.logged);
    EXPECT_EQ(h.logs().back().status, row.lastStatus);
    EXPECT_EQ(h.logs().back().text, row.lastText);
    EXPECT_EQ(h.callOrder().front(), "HostAddInQueryDefaults");  // the status line comes first
    EXPECT_FALSE(h.called("HostQueueCreate"));
    EXPECT_FALSE(h.called("HostStatusById"));
}

INSTANTIATE_TEST_SUITE_P(ContainerMain, StartFailureTable, ::testing::ValuesIn(kStartRows),
                         [](const auto &info) { return std::string(info.param.name); });

// ReleaseQueue opens a created queue it never opened, so that closing releases it.
TEST(ReleaseQueue, ClosesWhatItHoldsAndOpensWhatItCreated)
{
    struct Row {
        HostHandle handle;
        bool created;
        HostStatus status;
        bool opens;
        bool closes;
    };
    const Row rows[] = {
        {55, true, 0, false, true},    // open: closed
        {0, true, 0, true, true},      // created, never opened: opened, then closed
        {0, false, 1121, false, false},  // another container's queue, not opened: nothing
        {0, true, 0x0301, false, false},  // created but its opening failed: nothing more
    };
    for (const Row &row : rows) {
        hostdouble::Host &h = containertest::FreshHost();
        h.createQueue("MQ$VELA");
        ContainerQueue queue{};
        strcpy(queue.name, "MQ$VELA");
        queue.handle = row.handle;
        queue.created = row.created;
        queue.status = row.status;
        ReleaseQueue(&queue);
        EXPECT_EQ(h.called("HostQueueOpen"), row.opens);
        EXPECT_EQ(h.called("HostQueueClose"), row.closes);
    }
}

// A pass reads at most 1024 messages and the idle call after it does not
// wait; a pass that drained the queue is followed by the full idle wait.
TEST(RunLoop, APassStopsAtItsBoundAndTheNextComesAtOnce)
{
    hostdouble::Host &h = containertest::FreshHost();
    h.createQueue("MQ$VELA");
    for (int i = 0; i < 1500; i++)
        h.pushMessage("MQ$VELA", "event " + std::to_string(i));
    h.idleStopAfter = 4;
    ContainerContext context{};  // no JVM: commands are dropped, dispatch goes on
    ContainerQueue queue{};
    strcpy(queue.name, "MQ$VELA");
    ASSERT_EQ(HostQueueOpen(queue.name, 0, &queue.handle), 0);

    RunLoop(&context, &queue);

    std::vector<std::string> idle;
    for (const auto &call : h.callsTo("HostIdleDelay"))
        idle.push_back(call.arg(0));
    EXPECT_EQ(idle, (std::vector<std::string>{"1000", "0", "1000", "1000"}));
    EXPECT_EQ(h.count("HostQueueGet"), 1024u + 476 + 1 + 1);  // each drained pass ends on an empty read
}

}  // namespace
