// The shared library as the host loads it: its load notification makes the
// entry register, its unload notification withdraws what was registered.
#include "live_queue.h"
#include "platform/runtime/host_server.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(LoadedLibrary, RegistersAtEntryPostsAndWithdrawsAtUnload)
{
    live::DataDirectory data;
    void *library = dlopen(VELA_EXTMGR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<HostStatus (*)(void)>(dlsym(library, "MainEntryPoint"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(HostServerRegistrationCount(), 0u);  // loading alone registers nothing
    EXPECT_EQ(entry(), 0);
    EXPECT_EQ(HostServerRegistrationCount(), 51u);

    live::Reader reader;
    ASSERT_TRUE(reader.live());
    EXPECT_EQ(HostServerRaiseEvent(69, 2, 0, nullptr, 0), 1u);
    EXPECT_TRUE(reader.waitFor(1, std::chrono::seconds(60)));
    EXPECT_EQ(reader.stop(), (std::vector<std::string>{"[[event:69]];"}));

    ASSERT_EQ(dlclose(library), 0);
    EXPECT_EQ(HostServerRegistrationCount(), 0u);
}

}  // namespace
