/*
 * Pins how settings text becomes a ServerConfig: key case is ignored, lists are split and trimmed,
 * and a bad number leaves the default in place with a warning.
 */
#include "platform/hostserver/server_config.h"

#include <gtest/gtest.h>

using namespace hostserver;

TEST(ServerConfig, ReadsListsCountsAndLeavesOtherVariables)
{
    std::vector<std::string> warnings;
    ServerConfig c = ReadServerConfig("# comment\n"
                                      "servertasks = nvela -profile VELA ; nvela -profile OTHER show\n"
                                      "Extensions=velaExtMgr, other\n"
                                      "HOOKDRIVERS=velaDbHook\n"
                                      "Workers=4\r\n"
                                      "VELA_DEBUGADDRESS=8000\n",
                                      &warnings);
    // VELA_DEBUGADDRESS is no server setting, yet it must not cause a warning.
    EXPECT_TRUE(warnings.empty());
    // Tasks are separated by semicolons because each is a whole command line with spaces; the
    // extensions above are separated by commas.
    EXPECT_EQ(c.serverTasks, (std::vector<std::string>{"nvela -profile VELA", "nvela -profile OTHER show"}));
    EXPECT_EQ(c.extensions, (std::vector<std::string>{"velaExtMgr", "other"}));
    EXPECT_EQ(c.hookDrivers, (std::vector<std::string>{"velaDbHook"}));
    EXPECT_EQ(c.workers, 4);
    // Keys come back in lower case, so lookups must use that form.
    EXPECT_EQ(ParseIniText("VELA_DebugAddress=8000\n").at("vela_debugaddress"), "8000");
}

TEST(ServerConfig, BadNumbersKeepTheDefaultAndWarn)
{
    std::vector<std::string> warnings;
    // Zero is a number but out of range, and soon is no number at all; each gives one warning.
    ServerConfig c = ReadServerConfig("Workers=0\nTaskStopSeconds=soon\n", &warnings);
    EXPECT_EQ(c.workers, 2);
    EXPECT_EQ(c.taskStopSeconds, 10);
    EXPECT_EQ(warnings.size(), 2u);
}

TEST(ServerConfig, NothingConfiguredStartsNothing)
{
    // A caller that does not want the warnings may pass null.
    ServerConfig c = ReadServerConfig("", nullptr);
    EXPECT_TRUE(c.serverTasks.empty());
    EXPECT_TRUE(c.extensions.empty());
    EXPECT_TRUE(c.hookDrivers.empty());
}
