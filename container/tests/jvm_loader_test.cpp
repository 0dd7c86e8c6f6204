// LoadJvm: the library path and option list for each settings combination,
// and its failure table, with a creation entry that records what it gets.
#include "container/jvm_loader.h"
#include "container/message_ids.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using containertest::creation;

// Checks what LoadJvm hands to the JVM library and what it reports when a step fails. Settings
// fills a context, the host double supplies files, directories, environment and library, and a
// recording creation entry keeps the version, options and extra pointers it receives. One table
// covers the combinations of settings, a single test covers very long ones, and a second table
// covers the failures. The options here open each expected list, before any that depend on the
// settings.
const std::vector<std::string> kHead = {"-Djava.class.path=/host/program/osgi-vela/launcher.jar", "exit", "abort"};
// These options close each expected list. The library path joins the JVM's bin directory, the
// program directory and the PATH value with semicolons, in that order.
const std::vector<std::string> kTail = {"-Xrs:all",  "-Xdisablejavadump",
                                        "-Djava.library.path=/host/program/jvm/bin;/host/program;/usr/bin",
                                        "-Xmx1024M", "-Xms64M",
                                        "-Dquill.binary=/host/program", "-Djava.compiler=jitc"};

// Builds an expected list as head, middle, afterMiddle, tail. The plain case has 3 + 7 = 10
// options; debugging adds three and an options file one more, placed after the debug options.
std::vector<std::string> List(std::vector<std::string> middle, std::vector<std::string> afterMiddle = {})
{
    std::vector<std::string> all = kHead;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), afterMiddle.begin(), afterMiddle.end());
    all.insert(all.end(), kTail.begin(), kTail.end());
    return all;
}

// One combination of settings with the library path and the complete option list it must lead to.
// The first three texts after the name go into the context unchanged.
struct OptionRow {
    const char *name;
    const char *debugAddress;
    const char *debugSuspend;
    const char *optionFilePath;
    const char *library;
    std::vector<std::string> options;
};

const std::vector<std::string> kDebug = {"-Xdebug", "-Xnoagent"};

// The debug address alone decides whether debugging is on: it selects the fastvm library instead
// of classic and adds the three debug options. Without a suspend setting the text gets suspend=n,
// and a suspend setting without an address has no effect. A relative options file is placed under
// the data directory, so jvm.options becomes /host/data/jvm.options. A path that names a directory
// adds no option, yet the load still succeeds.
const OptionRow kOptionRows[] = {
    {"Plain", "", "", "", "/host/program/jvm/bin/classic/jvm", List({})},
    {"DebugAddressOnly", "address=8000", "", "", "/host/program/jvm/bin/fastvm/jvm",
     List({"-Xdebug", "-Xnoagent", "-Xrunjdwp:transport=dt_socket,server=y,suspend=n,address=8000"})},
    {"DebugWithSuspend", "address=8000", "suspend=y", "", "/host/program/jvm/bin/fastvm/jvm",
     List({"-Xdebug", "-Xnoagent", "-Xrunjdwp:transport=dt_socket,server=y,suspend=y,address=8000"})},
    {"SuspendOnlyIsNoDebugging", "", "suspend=y", "", "/host/program/jvm/bin/classic/jvm", List({})},
    {"RelativeOptionsFileUnderDataDir", "", "", "jvm.options", "/host/program/jvm/bin/classic/jvm",
     List({"-Xoptionsfile=/host/data/jvm.options"})},
    {"FullOptionsFileUnchanged", "", "", "/etc/vela/jvm.options", "/host/program/jvm/bin/classic/jvm",
     List({"-Xoptionsfile=/etc/vela/jvm.options"})},
    {"DebugAndOptionsFile", "address=8000", "", "jvm.options", "/host/program/jvm/bin/fastvm/jvm",
     List({"-Xdebug", "-Xnoagent", "-Xrunjdwp:transport=dt_socket,server=y,suspend=n,address=8000"},
          {"-Xoptionsfile=/host/data/jvm.options"})},
    {"OptionsFileIsADirectory", "", "", "optdir", "/host/program/jvm/bin/classic/jvm", List({})},
};

// Clears the whole context first, so jvm and env start out null and the failure table can check
// that they stay so. strcpy does not check lengths, so each text must fit its field with the
// terminating NUL.
void Settings(ContainerContext &context, const char *address, const char *suspend, const char *file)
{
    memset(&context, 0, sizeof context);
    strcpy(context.debugAddress, address);
    strcpy(context.debugSuspend, suspend);
    strcpy(context.optionFilePath, file);
}

class OptionTable : public ::testing::TestWithParam<OptionRow> {};

TEST_P(OptionTable, BuildsTheListInOrder)
{
    const OptionRow &row = GetParam();
    hostdouble::Host &h = containertest::FreshHost();
    // The double knows just these paths, so a row's options file must resolve to one of them to
    // count as a file or a directory.
    h.files = {"/host/data/jvm.options", "/etc/vela/jvm.options"};
    h.directories = {"/host/data/optdir"};
    ContainerContext context;
    Settings(context, row.debugAddress, row.debugSuspend, row.optionFilePath);

    EXPECT_EQ(LoadJvm(&context), 0);

    ASSERT_EQ(h.count("HostLoadLibrary"), 1u);
    EXPECT_EQ(h.callsTo("HostLoadLibrary")[0].arg(0), row.library);
    ASSERT_EQ(creation().calls, 1);
    EXPECT_EQ(creation().version, 0x10002);
    // With JNI_FALSE a JVM refuses to start on an option it does not recognize, so a wrong option
    // text shows up as a creation failure instead of being ignored.
    EXPECT_EQ(creation().ignoreUnrecognized, JNI_FALSE);
    EXPECT_EQ(creation().options, row.options);
    // JNI passes the exit and abort hooks as function pointers in extraInfo, so just those two
    // options may carry one.
    for (size_t i = 0; i < creation().options.size(); i++) {
        bool hook = creation().options[i] == "exit" || creation().options[i] == "abort";
        EXPECT_EQ(creation().extraInfo[i] != nullptr, hook) << creation().options[i];
    }
    // Positions 1 and 2 are "exit" and "abort" in kHead; reordering kHead means changing these
    // indexes too.
    EXPECT_EQ(creation().extraInfo[1], creation().extraInfo[2]);  // one exit hook for both
    // The one heap block is the library-path text, freed after the creation call.
    ASSERT_EQ(h.count("HostMemAlloc"), 1u);
    // The 23 covers the 20 characters of "-Djava.library.path=", two semicolons and the
    // terminating NUL. With these directories the block is 21 + 13 + 8 + 23 = 65 bytes.
    EXPECT_EQ(h.callsTo("HostMemAlloc")[0].arg(0), std::to_string(strlen("/host/program/jvm/bin") +
                                                                  strlen("/host/program") + strlen("/usr/bin") + 23));
    EXPECT_EQ(h.count("HostMemFree"), 1u);
    bool directoryLogged = std::string(row.name) == "OptionsFileIsADirectory";
    EXPECT_EQ(h.loggedIds(), directoryLogged ? std::vector<unsigned>{MSG_OPTIONS_FILE_DIRECTORY} : std::vector<unsigned>{});
}

INSTANTIATE_TEST_SUITE_P(Settings, OptionTable, ::testing::ValuesIn(kOptionRows),
                         [](const auto &info) { return std::string(info.param.name); });

// The longest settings and directories fit their option texts whole.
TEST(OptionTexts, HoldTheLongestSettings)
{
    hostdouble::Host &h = containertest::FreshHost();
    // The program directory is 255 characters long; the address, suspend and file texts below are
    // 256 each.
    h.programDir = std::string("/").append(254, 'd');
    ContainerContext context;
    std::string address = std::string("address=").append(248, 'a');
    std::string suspend = std::string("suspend=").append(248, 's');
    std::string file = std::string("/").append(255, 'f');
    // The file has to be known to the double, or LoadJvm would fail its check before creating the
    // JVM. Its leading slash keeps the path from being put under the data directory.
    h.files = {file};
    Settings(context, address.c_str(), suspend.c_str(), file.c_str());

    EXPECT_EQ(LoadJvm(&context), 0);
    // Three head options, three for debugging, one options file and seven tail options. The
    // indexes below follow from that: 5 is the last debug option, 6 the options file, and 12 the
    // sixth tail option.
    ASSERT_EQ(creation().options.size(), 14u);
    EXPECT_EQ(creation().options[5], "-Xrunjdwp:transport=dt_socket,server=y," + suspend + "," + address);
    EXPECT_EQ(creation().options[6], "-Xoptionsfile=" + file);
    EXPECT_EQ(creation().options[12], "-Dquill.binary=" + h.programDir);
}

// One way for the load to fail, set up by script on a fresh host. The created field says whether
// the creation entry was called, not whether it succeeded, so it is true in the row where creation
// answers -6.
struct FailureRow {
    const char *name;
    std::function<void(hostdouble::Host &)> script;
    const char *optionFilePath;
    HostStatus returned;
    std::vector<unsigned> logged;
    unsigned loggedStatus;  // status of the last log line
    std::string loggedText;  // text of the last log line
    bool created;
};

// A returned 0 does not mean success: failures without a host status also return 0, and the caller
// has to look at the context's jvm. Host failures return their own status, such as 0x0103. The
// creation result appears in the log text only, so -6 is logged while 0 is returned.
const FailureRow kFailureRows[] = {
    {"LibraryNotLoaded", [](auto &h) { h.libraries = {"/elsewhere/jvm"}; }, "", 0, {MSG_NO_JVM_LIBRARY}, 0,
     "Unable to load JVM library", false},
    {"CreateEntryMissing", [](auto &h) { h.librarySymbols.clear(); }, "", 0, {MSG_NO_CREATE_PROC}, 0,
     "Unable to find CreateJavaVM Proc address", false},
    {"OptionsFileFailsItsCheck", [](auto &) {}, "missing.options", 0x0103, {MSG_OPTIONS_FILE_UNVERIFIED}, 0x0103,
     "Unable to verify the options file /host/data/missing.options", false},
    {"PathNotFound", [](auto &h) { h.env.clear(); }, "", 0, {MSG_NO_PATH}, 0, "Unable to get PATH system variable", false},
    {"LibraryPathNotAllocated", [](auto &h) { h.allocationLimit = 0; }, "", 0x0106, {MSG_MEMORY_ERROR}, 0x0106,
     "Memory Error", false},
    {"CreationFails", [](auto &) { creation().result = -6; }, "", 0, {MSG_JVM_CREATE_FAILED}, 0,
     "An error occured while creating the JVM, return code is -6", true},
};

class LoadFailureTable : public ::testing::TestWithParam<FailureRow> {};

TEST_P(LoadFailureTable, LogsAndReturnsAsTheRowSays)
{
    const FailureRow &row = GetParam();
    hostdouble::Host &h = containertest::FreshHost();
    // The script has to run after FreshHost, whose reset would otherwise undo the row's changes.
    row.script(h);
    ContainerContext context;
    Settings(context, "", "", row.optionFilePath);

    EXPECT_EQ(LoadJvm(&context), row.returned);
    EXPECT_EQ(h.loggedIds(), row.logged);
    EXPECT_EQ(h.logs().back().status, row.loggedStatus);
    EXPECT_EQ(h.logs().back().text, row.loggedText);
    EXPECT_EQ(creation().calls, row.created ? 1 : 0);
    // Both pointers must still be null after a failure, including one reported by the creation
    // entry itself, since the return value alone does not reveal it.
    EXPECT_EQ(context.jvm, nullptr);
    EXPECT_EQ(context.env, nullptr);
    EXPECT_EQ(h.count("HostMemFree"), row.created ? 1u : 0u);  // the block goes back whatever the creation did
}

INSTANTIATE_TEST_SUITE_P(LoadJvm, LoadFailureTable, ::testing::ValuesIn(kFailureRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
