// MainEntryPoint and the unload walk: what the host is asked to register and
// to withdraw.
#include "host/testing/host_double.h"
#include "velaExtMgr/event_dispatch.h"
#include "velaExtMgr/event_registration.h"
#include "velaExtMgr/extension_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The container's own executable, as the host reports it on each system.
#ifdef _WIN32
const char kContainerExecutable[] = "C:\\Host\\nvela.exe";
#else
const char kContainerExecutable[] = "/opt/vela/bin/nvela";
#endif

// The registrations the host must hold, in order: event id and phase.
const std::vector<std::pair<uint16_t, uint16_t>> kExpectedRows = {
    {1, 2},   {2, 2},   {3, 2},   {4, 2},   {5, 2},   {6, 2},   {7, 2},   {8, 1},   {10, 2},  {12, 2},  {13, 2},
    {23, 2},  {24, 2},  {47, 2},  {50, 2},  {54, 2},  {59, 2},  {63, 2},  {64, 2},  {69, 2},  {70, 2},  {75, 2},
    {83, 2},  {90, 2},  {102, 2}, {121, 2}, {124, 2}, {127, 2}, {128, 2}, {129, 2}, {130, 2}, {131, 2}, {136, 2},
    {137, 2}, {138, 2}, {139, 2}, {140, 2}, {144, 2}, {164, 2}, {170, 2}, {209, 2}, {223, 2}, {224, 2}, {225, 2},
    {226, 2}, {227, 2}, {244, 2}, {251, 2}, {252, 2}, {256, 2}, {257, 2},
};

// A freshly loaded library in a fresh host.
class Registration : public ::testing::Test {
  protected:
    void SetUp() override
    {
        h = &hostdouble::reset();
        entryDone = 0;
        recursionId = 0;
        for (uint16_t row = 0; eventTable[row].handler != nullptr; ++row)
            eventTable[row].handle = 0;
        OnProcessAttach();
    }
    hostdouble::Host *h = nullptr;
};

TEST_F(Registration, RegistersEveryRowWithOneCallbackAndOneRecursionId)
{
    h->recursionId = 31;
    EXPECT_EQ(MainEntryPoint(), 0);

    const std::vector<hostdouble::Registration> held = h->registrations();
    ASSERT_EQ(held.size(), kExpectedRows.size());
    for (size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(held[i].eventId, kExpectedRows[i].first);
        EXPECT_EQ(held[i].phase, kExpectedRows[i].second);
        EXPECT_EQ(held[i].callback, &EMHandlerProc);
        EXPECT_EQ(held[i].recursionId, 31);
        EXPECT_EQ(eventTable[i].handle, held[i].handle);
    }
    // The end row is not a registration.
    EXPECT_EQ(eventTable[kExpectedRows.size()].handler, nullptr);
}

TEST_F(Registration, RefusedRowStopsTheWalkAndItsStatusIsReturned)
{
    h->answersOnCall("HostExtensionRegister", 14, 0x0456);
    EXPECT_EQ(MainEntryPoint(), 0x0456);

    const std::vector<hostdouble::Registration> held = h->registrations();
    ASSERT_EQ(held.size(), 13u);
    EXPECT_EQ(held.back().eventId, 24);
    EXPECT_EQ(h->count("HostExtensionRegister"), 14u);  // no row after the refused one is tried
    for (uint16_t row = 13; eventTable[row].handler != nullptr; ++row)
        EXPECT_EQ(eventTable[row].handle, 0u) << "row " << row + 1;

    // Not retried: a second call returns 0 and asks the host nothing.
    const size_t callsBefore = h->calls().size();
    EXPECT_EQ(MainEntryPoint(), 0);
    EXPECT_EQ(h->calls().size(), callsBefore);
}

TEST_F(Registration, RecursionIdRefusedRegistersNothing)
{
    h->answers("HostExtensionRecursionId", 0x0321);
    EXPECT_EQ(MainEntryPoint(), 0x0321);
    EXPECT_FALSE(h->called("HostExtensionRegister"));
}

TEST_F(Registration, SecondCallAfterSuccessChangesNothing)
{
    ASSERT_EQ(MainEntryPoint(), 0);
    const size_t callsBefore = h->calls().size();
    EXPECT_EQ(MainEntryPoint(), 0);
    EXPECT_EQ(h->calls().size(), callsBefore);
    EXPECT_EQ(h->registrations().size(), kExpectedRows.size());
}

TEST_F(Registration, ContainerProcessRegistersNothingAndUnloadStillAsksForRowOne)
{
    h->processFileName = kContainerExecutable;
    EXPECT_EQ(MainEntryPoint(), 0);
    EXPECT_TRUE(h->registrations().empty());
    EXPECT_FALSE(h->called("HostExtensionRecursionId"));
    EXPECT_EQ(MainEntryPoint(), 0);  // and the second call is as quiet

    // Unload: row 1 still holds 0, which the host refuses, so the walk ends there.
    OnProcessDetach();
    const std::vector<hostdouble::Call> withdrawn = h->callsTo("HostExtensionDeregister");
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0].arg(0), "0");
    EXPECT_EQ(entryDone, 0);
}

TEST_F(Registration, UnloadWithdrawsInTableOrderUntilTheFirstRefusal)
{
    ASSERT_EQ(MainEntryPoint(), 0);
    std::vector<HostHandle> handles;
    for (uint16_t row = 0; eventTable[row].handler != nullptr; ++row)
        handles.push_back(eventTable[row].handle);

    h->answersOnCall("HostExtensionDeregister", 3, 0x0789);
    OnProcessDetach();
    const std::vector<hostdouble::Call> withdrawn = h->callsTo("HostExtensionDeregister");
    ASSERT_EQ(withdrawn.size(), 3u);
    for (size_t i = 0; i < withdrawn.size(); ++i)
        EXPECT_EQ(withdrawn[i].arg(0), std::to_string(handles[i]));
    EXPECT_EQ(h->registrations().size(), kExpectedRows.size() - 2);
    EXPECT_EQ(entryDone, 0);
    // Handles are left as they were.
    EXPECT_EQ(eventTable[0].handle, handles[0]);
}

TEST_F(Registration, UnloadWithEveryRowAcceptedWithdrawsAll)
{
    ASSERT_EQ(MainEntryPoint(), 0);
    OnProcessDetach();
    EXPECT_EQ(h->count("HostExtensionDeregister"), kExpectedRows.size());
    EXPECT_TRUE(h->registrations().empty());
}

}  // namespace
