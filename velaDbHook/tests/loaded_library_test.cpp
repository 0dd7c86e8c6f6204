// The shared library as the host loads it: the entry fills the vector, and
// the callbacks found there post to a live queue.
#include "live_queue.h"
#include "platform/runtime/host_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

namespace {

TEST(LoadedLibrary, CallbacksFromTheVectorPost)
{
    live::DataDirectory data;
    void *library = dlopen(VELA_DBHOOK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<HostStatus (*)(void *)>(dlsym(library, "MainEntryPoint"));
    ASSERT_NE(entry, nullptr);
    unsigned char vector[64] = {};
    EXPECT_EQ(entry(vector), 0);
    HostStatus (*update)(void *, const char *, uint64_t, uint64_t, uint32_t, uint64_t, uint16_t *) = nullptr;
    memcpy(&update, vector + 32, sizeof update);
    ASSERT_EQ(reinterpret_cast<void *>(update), dlsym(library, "velaNoteUpdate"));

    const HostHandle db = HostServerDbAdd("/srv/data/sales");
    live::Reader reader;
    ASSERT_TRUE(reader.live());
    EXPECT_EQ(update(nullptr, "memo", 0, db, 0xABC, 1, nullptr), 0);
    EXPECT_TRUE(reader.waitFor(1, std::chrono::seconds(60)));
    EXPECT_EQ(reader.stop(), (std::vector<std::string>{"[[dbhookevent:500]];memo,/srv/data/sales,abc,0"}));
    EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
