// The host server with its real workers, extensions and hook driver, and this
// test as the queue's reader in place of nvela: what the workers raise
// arrives on MQ$VELA, once per event, and what must not arrive does not.
#include "host/host.h"
#include "runtime_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives each test its own data directory and queue. Play runs the server as a child process and
// waits for it to end, so Drain afterwards finds everything it raised.
class HostServerRun : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters, so this has to be a writable
        // array.
        char dir[] = "/tmp/hostserver-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dataDir_ = dir;
        // The temporary stream closes at the end of the statement, so the settings are on disk
        // before a server starts. Two workers are needed for the @2 command below.
        std::ofstream(dataDir_ + "/host.ini") << "Extensions=velaExtMgr\nHookDrivers=velaDbHook\nWorkers=2\n";
        // Set before the runtime starts here and inherited by the child that Play launches, so
        // both work with the same data directory.
        setenv("HOST_PROGRAM_DIR", VELA_HOST_PROGRAM_DIR, 1);
        setenv("HOST_DATA_DIR", dataDir_.c_str(), 1);
        char arg0[] = "hostserver_integration_test";
        char *argv[] = {arg0, nullptr};
        ASSERT_EQ(HostRuntimeInit(1, argv), 0);
        ASSERT_EQ(HostQueueCreate("MQ$VELA", 0, 0), 0);
        ASSERT_EQ(HostQueueOpen("MQ$VELA", 0, &queue_), 0);
    }
    void TearDown() override
    {
        HostQueueClose(queue_, 0);
        HostRuntimeTerm();
        // RuntimeDirOf resolves the data directory with realpath, so its path must be computed
        // while that directory still exists.
        std::string cmd = "rm -rf '" + dataDir_ + "' '" + RuntimeDirOf(dataDir_) + "'";
        (void)!system(cmd.c_str());
    }
    // Plays the workload in a host server of its own; its exit status.
    int Play(const std::string &workload)
    {
        std::string path = dataDir_ + "/test.workload";
        std::ofstream(path) << workload;
        // With stdin at /dev/null the server cannot wait for console input. Each Play overwrites
        // out.txt, so Output shows the latest run only.
        std::string cmd = std::string(VELA_HOST_PROGRAM_DIR) + "/hostserver --batch --play '" + path + "' </dev/null >'" +
                          dataDir_ + "/out.txt' 2>&1";
        int status = system(cmd.c_str());
        // Anything but a normal exit becomes -1, which matches no exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output()
    {
        std::ifstream in(dataDir_ + "/out.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> Drain()
    {
        std::vector<std::string> messages;
        char buffer[512];
        uint16_t length = 0;
        // Reads until the first nonzero status. The reported length sets each message's size, so
        // no terminator is needed.
        while (HostQueueGet(queue_, buffer, 511, 0, 0, &length) == 0)
            messages.emplace_back(buffer, length);
        return messages;
    }
    std::string dataDir_;
    HostHandle queue_ = 0;
};

TEST_F(HostServerRun, EveryEventAndBothHooksArriveOnce)
{
    ASSERT_EQ(Play("raise-all\n"), 0) << Output();
    std::map<std::string, int> envelopes;
    // The key is the text up to and including the first semicolon. A message without one gets the
    // empty key, because npos + 1 wraps to 0, and so would upset the count below.
    for (const auto &m : Drain())
        ++envelopes[m.substr(0, m.find(";") + 1)];
    // The 51 catalogue events plus the two database hooks, 500 and 501.
    EXPECT_EQ(envelopes.size(), 53u) << Output();
    for (const auto &[envelope, count] : envelopes)
        EXPECT_EQ(count, 1) << envelope;
    EXPECT_EQ(envelopes.count("[[dbhookevent:501]];"), 1u);
    EXPECT_EQ(envelopes.count("[[dbhookevent:500]];"), 1u);
    EXPECT_EQ(envelopes.count("[[event:257]];"), 1u);
}

TEST_F(HostServerRun, OperationsRaiseTheirEventsAndBadInputLosesNothingElse)
{
    ASSERT_EQ(Play("raise 64 status=1\n"           // a failed operation: nothing
                   "raise 9 db:sales\n"            // not registered: nothing
                   "raise 7 db:nowhere\n"          // refused by the worker
                   "raise 4 t:\"unterminated\n"    // refused by the console
                   "mail \"A/Orka\" \"B/Orka,C/Orka\"\n"
                   "open sales 812 2\n"
                   "@2 raise 64 db:sales 7 -1 0\n"
                   "flood 1000 3\n"),
              1)
        << "two commands were refused\n"
        << Output();
    auto messages = Drain();
    // Five messages from mail, open and the @2 raise, then the flood. The check must stop the test
    // on failure because the next lines index the first five.
    ASSERT_EQ(messages.size(), 5u + 1000u) << Output();
    // The comma between the two recipients arrives as **, which leaves the plain commas to
    // separate the fields.
    EXPECT_EQ(messages[0], "[[event:83]];A/Orka,B/Orka**C/Orka,,2");
    EXPECT_EQ(messages[1], "[[event:223]];" + dataDir_ + "/mail.box,1");
    // The hook writes note 812 in hex as 32c, while event 47 below writes the same note in
    // decimal.
    EXPECT_EQ(messages[2], "[[dbhookevent:501]];admin," + dataDir_ + "/sales.nsf,32c,2");
    EXPECT_EQ(messages[3], "[[event:47]];" + dataDir_ + "/sales.nsf,812,2");
    EXPECT_EQ(messages[4], "[[event:64]];" + dataDir_ + "/sales.nsf,7,-1,0");
    std::string out = Output();
    EXPECT_NE(out.find("unknown database in db:nowhere"), std::string::npos) << out;
    EXPECT_NE(out.find("unterminated quote"), std::string::npos) << out;
    EXPECT_NE(out.find("flood: raised 1000 events"), std::string::npos) << out;
}

TEST_F(HostServerRun, AConsoleRaiseCarriesItsWordsAsTextsIntoTextSlots)
{
    // Once a raw number here was taken for a text's address and killed the worker.
    ASSERT_EQ(Play("raise 4 0x41414141\n"
                   "raise 54 4096 \"Jane Doe/Orka\"\n"),
              0)
        << Output();
    auto messages = Drain();
    ASSERT_EQ(messages.size(), 2u) << Output();
    EXPECT_EQ(messages[0], "[[event:4]];0x41414141");
    // Only the start is compared, so the fields after 4096 are left open here.
    EXPECT_EQ(messages[1].rfind("[[event:54]];4096", 0), 0u) << messages[1];
    EXPECT_EQ(Output().find("died"), std::string::npos) << Output();
}

}  // namespace
