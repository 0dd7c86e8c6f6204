// The hook driver: what it writes into the host's vector, which handles it
// tests, and what reaches the queue.
#include "host/testing/host_double.h"
#include "velaDbHook/hook_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

const char kPath[] = "C:\\srv\\data\\sales";

// The container's own executable, and the same name in another case.
#ifdef _WIN32
const char kContainerExecutable[] = "C:\\Host\\nvela.exe";
const char kContainerOtherCase[] = "C:\\Host\\NVELA.EXE";
#else
const char kContainerExecutable[] = "/opt/vela/bin/nvela";
const char kContainerOtherCase[] = "/opt/vela/bin/NVELA";
#endif

class HookDriver : public ::testing::Test {
  protected:
    void SetUp() override
    {
        h = &hostdouble::reset();
        h->createQueue("MQ$VELA");
        db = h->addDatabase(kPath);
        memset(vector, 0xA5, sizeof vector);
    }
    void *entryAt(size_t offset) const
    {
        void *address = nullptr;
        memcpy(&address, vector + offset, sizeof address);
        return address;
    }
    bool untouched(size_t from, size_t to) const
    {
        for (size_t i = from; i < to; ++i)
            if (vector[i] != 0xA5)
                return false;
        return true;
    }
    hostdouble::Host *h = nullptr;
    HostHandle db = 0;
    unsigned char vector[96];
};

TEST_F(HookDriver, EntryWritesTheFourCallbacksAndNothingElse)
{
    for (int call = 0; call < 2; ++call) {  // no once-only guard: the same writes again
        EXPECT_EQ(MainEntryPoint(vector), 0);
        EXPECT_TRUE(untouched(0, 16));
        EXPECT_EQ(entryAt(16), reinterpret_cast<void *>(&velaTerm));
        EXPECT_EQ(entryAt(24), reinterpret_cast<void *>(&velaNoteOpen));
        EXPECT_EQ(entryAt(32), reinterpret_cast<void *>(&velaNoteUpdate));
        EXPECT_EQ(entryAt(40), reinterpret_cast<void *>(&velaDbStampNotes));
        EXPECT_TRUE(untouched(48, sizeof vector));
    }
    EXPECT_EQ(MainEntryPoint(nullptr), 0);
}

TEST_F(HookDriver, ContainerProcessLeavesTheVectorAlone)
{
    h->processFileName = kContainerExecutable;
    EXPECT_EQ(MainEntryPoint(vector), 0);
    EXPECT_TRUE(untouched(0, sizeof vector));

    h->processFileName = kContainerOtherCase;  // another case is another program
    EXPECT_EQ(MainEntryPoint(vector), 0);
    EXPECT_EQ(entryAt(24), reinterpret_cast<void *>(&velaNoteOpen));
}

TEST_F(HookDriver, HandlesAreTestedWholeAndTheDatabaseIsAskedByItsLow32Bits)
{
    const uint64_t highBit = 1ull << 32;
    // A database handle with bits only above the low 32 passes the test and
    // reaches the host as 0, which the host does not know.
    EXPECT_EQ(velaNoteOpen(nullptr, "t", 0, highBit, 1, 9, 1), 0);
    ASSERT_EQ(h->callsTo("HostDbPath").size(), 1u);
    EXPECT_EQ(h->callsTo("HostDbPath")[0].arg(0), "0");
    EXPECT_EQ(h->callsTo("HostDbPath")[0].arg(2), "(null)");

    EXPECT_EQ(velaNoteOpen(nullptr, "t", 0, highBit | db, 1, 9, 1), 0);
    EXPECT_EQ(h->callsTo("HostDbPath")[1].arg(0), std::to_string(db));
    EXPECT_EQ(h->messagesPut("MQ$VELA"), (std::vector<std::string>{std::string("[[dbhookevent:501]];t,") + kPath + ",1,1"}));
}

TEST_F(HookDriver, ZeroHandlesAskTheHostNothing)
{
    EXPECT_EQ(velaNoteOpen(nullptr, "t", 0, db, 1, 0, 1), 0);
    EXPECT_EQ(velaNoteUpdate(nullptr, "t", 0, 0, 1, 9, nullptr), 0);
    EXPECT_TRUE(h->calls().empty());
}

// A page that faults on any access: a flags address the driver must not read.
class UnreadablePage {
  public:
    UnreadablePage()
    {
#ifdef _WIN32
        page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
#else
        page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            page = nullptr;
#endif
    }
    ~UnreadablePage()
    {
#ifdef _WIN32
        VirtualFree(page, 0, MEM_RELEASE);
#else
        munmap(page, 4096);
#endif
    }
    uint16_t *flags() const { return static_cast<uint16_t *>(page); }

  private:
    void *page = nullptr;
};

TEST_F(HookDriver, UpdateFlagsAreReadOnlyAfterTheHandlesAndThePath)
{
    UnreadablePage unreadable;
    ASSERT_NE(unreadable.flags(), nullptr);
    EXPECT_EQ(velaNoteUpdate(nullptr, "t", 0, db, 1, 0, unreadable.flags()), 0);
    EXPECT_EQ(velaNoteUpdate(nullptr, "t", 0, 0, 1, 9, unreadable.flags()), 0);
    h->answers("HostDbPath", 1);
    EXPECT_EQ(velaNoteUpdate(nullptr, "t", 0, db, 1, 9, unreadable.flags()), 0);
    EXPECT_EQ(h->count("HostDbPath"), 1u);
    EXPECT_FALSE(h->called("HostQueueOpen"));
}

TEST_F(HookDriver, AbsentQueueMeansNoPutAndNoClose)
{
    h = &hostdouble::reset();
    db = h->addDatabase(kPath);
    uint16_t flags = 3;
    EXPECT_EQ(velaNoteUpdate(nullptr, "t", 0, db, 1, 9, &flags), 0);
    EXPECT_EQ(h->count("HostQueueOpen"), 1u);
    EXPECT_FALSE(h->called("HostQueuePut"));
    EXPECT_FALSE(h->called("HostQueueClose"));
}

TEST_F(HookDriver, PutCarriesTheMessageWithItsExactLength)
{
    h->answers("HostQueuePut", 1124);  // a refused put is still followed by the close
    EXPECT_EQ(velaNoteOpen(nullptr, "memo", 0, db, 255, 9, 1), 0);
    const std::string expected = std::string("[[dbhookevent:501]];memo,") + kPath + ",ff,1";
    const std::vector<hostdouble::Call> puts = h->callsTo("HostQueuePut");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].arg(1), "0");
    EXPECT_EQ(puts[0].arg(3), std::to_string(expected.size()));
    EXPECT_EQ(puts[0].arg(5), expected);
    EXPECT_EQ(h->callOrder(), (std::vector<std::string>{"HostDbPath", "HostQueueOpen", "HostQueuePut", "HostQueueClose"}));
}

TEST_F(HookDriver, OverlongMessagesAreDroppedNeverCut)
{
    // A payload past its own buffer never reaches the queue.
    const std::string huge(400, 'x');
    EXPECT_EQ(velaNoteOpen(nullptr, huge.c_str(), 0, db, 1, 9, 1), 0);
    EXPECT_FALSE(h->called("HostQueueOpen"));

    // A payload that fits its buffer but not the message: opened, closed, nothing put.
    const std::string payload(240, 'y');
    PostHookEvent(kHookEventNoteOpened, payload.c_str());
    EXPECT_EQ(h->count("HostQueueOpen"), 1u);
    EXPECT_EQ(h->count("HostQueueClose"), 1u);
    EXPECT_FALSE(h->called("HostQueuePut"));

    // At 235 characters the message is 255 bytes and goes whole.
    const std::string fits(235, 'z');
    PostHookEvent(kHookEventNoteUpdated, fits.c_str());
    EXPECT_EQ(h->messagesPut("MQ$VELA"), (std::vector<std::string>{"[[dbhookevent:500]];" + fits}));
}

TEST_F(HookDriver, EnvelopeWritesTheEventNumberInSignedDecimal)
{
    PostHookEvent(-2147483647 - 1, "x");
    PostHookEvent(0, "");
    EXPECT_EQ(h->messagesPut("MQ$VELA"), (std::vector<std::string>{"[[dbhookevent:-2147483648]];x", "[[dbhookevent:0]];"}));
}

TEST_F(HookDriver, TermAndStampNotesDoNothing)
{
    int context = 0;
    EXPECT_EQ(velaTerm(&context), 0);
    EXPECT_EQ(velaDbStampNotes(&context, nullptr, &context, nullptr), 0);
    EXPECT_TRUE(h->calls().empty());
}

}  // namespace
