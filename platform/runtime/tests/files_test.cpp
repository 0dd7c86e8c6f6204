/*
 * files_test.cpp - configuration file, directories, path joining and
 * checking, and library loading by bare name.
 */
#include "test_support.h"

#include <sys/stat.h>

using hostrt_test::DataDirTest;

namespace {

// Tests that need dataDir or writeConfig use this fixture; the plain TEST cases below work without
// a data directory.
class FilesTest : public DataDirTest {};

TEST(PathJoin, JoinsBothSeparatorStylesWithExactlyOneSeparator)
{
    // Backslashes become slashes and repeated separators at the joint shrink to one. The last rows
    // hold the edges: the root keeps its only slash, an empty directory leaves the name relative,
    // an empty name adds no trailing slash, and null counts as empty.
    struct Case {
        const char *directory;
        const char *name;
        const char *joined;
    } cases[] = {
        {"/opt/h", "jvm\\bin", "/opt/h/jvm/bin"},
        {"/opt/h/", "jvm\\bin\\classic", "/opt/h/jvm/bin/classic"},
        {"/opt/h\\", "\\osgi-vela\\launcher.jar", "/opt/h/osgi-vela/launcher.jar"},
        {"/opt/h//", "//x", "/opt/h/x"},
        {"C:\\host\\prog", "jvm", "C:/host/prog/jvm"},
        {"/", "etc", "/etc"},
        {"", "jvm\\bin", "jvm/bin"},
        {"/opt/h", "", "/opt/h"},
        {nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        char out[HOST_MAXPATH];
        HostPathJoin(c.directory, c.name, out);
        // All rows fail on this same line, so the message names the pair that was joined.
        EXPECT_STREQ(out, c.joined) << (c.directory ? c.directory : "(null)") << " + " << (c.name ? c.name : "(null)");
    }
}

TEST(PathJoin, OutputMayBeTheDirectoryAndNeverOverruns)
{
    // The 16 bytes beyond HOST_MAXPATH are a guard area: their '#' filling shows whether the join
    // wrote past the size it may use.
    char buffer[HOST_MAXPATH + 16];
    memset(buffer, '#', sizeof buffer);
    snprintf(buffer, HOST_MAXPATH, "/opt/h");
    // Directory and output are the same buffer here, so the join must not destroy the directory
    // before it has read it.
    HostPathJoin(buffer, "jvm\\bin", buffer);
    EXPECT_STREQ(buffer, "/opt/h/jvm/bin");

    std::string longName(400, 'n');
    memset(buffer, '#', sizeof buffer);
    snprintf(buffer, HOST_MAXPATH, "/opt/h");
    HostPathJoin(buffer, longName.c_str(), buffer);
    // The full join would be 407 characters, so the result must be cut with its terminator in the
    // last allowed byte. If HOST_MAXPATH grows beyond 408, the name must become longer for this to
    // hold.
    EXPECT_EQ(strlen(buffer), (size_t)HOST_MAXPATH - 1);
    EXPECT_EQ(std::string(buffer, 7), "/opt/h/");
    for (size_t i = HOST_MAXPATH; i < sizeof buffer; i++)
        EXPECT_EQ(buffer[i], '#') << "written past the path buffer at " << i;
}

TEST(PathIsFull, OnlyRootedPathsAreFull)
{
    EXPECT_NE(HostPathIsFull("/opt/h"), 0);
    // A leading backslash counts as a root just as a slash does.
    EXPECT_NE(HostPathIsFull("\\opt\\h"), 0);
    EXPECT_EQ(HostPathIsFull("jvm/bin"), 0);
    EXPECT_EQ(HostPathIsFull(""), 0);
    EXPECT_EQ(HostPathIsFull(nullptr), 0);
}

TEST_F(FilesTest, FileCheckTellsFilesDirectoriesAndAbsence)
{
    // 7 is neither answer the check can give, so it shows whether the output was written. For a
    // missing path it must still be 7 afterwards.
    uint32_t isDirectory = 7;
    EXPECT_EQ(HostFileCheck(dataDir.c_str(), &isDirectory), 0);
    EXPECT_EQ(isDirectory, 1u);
    // Writing an empty configuration puts a regular file, host.ini, into the data directory for
    // the next check.
    writeConfig("");
    EXPECT_EQ(HostFileCheck((dataDir + "/host.ini").c_str(), &isDirectory), 0);
    EXPECT_EQ(isDirectory, 0u);
    isDirectory = 7;
    EXPECT_EQ(HostFileCheck((dataDir + "/none").c_str(), &isDirectory), HOSTRT_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(isDirectory, 7u);
    EXPECT_NE(HostFileCheck(nullptr, &isDirectory), 0);
}

TEST_F(FilesTest, ConfigurationIsReadCaseBlindTrimmedAndReRead)
{
    // The lines cover both comment signs, a blank line, spaces around name and value, a carriage
    // return, a value with an inner space, an empty value and a line without a separator.
    writeConfig("; a comment\n"
                "# another\n"
                "\n"
                "  VELA_DebugAddress =  8000  \r\n"
                "VELA_JavaOptionsFile=C:\\opts file.txt\n"
                "Empty=\n"
                "no separator here\n");
    char value[64];
    EXPECT_NE(HostConfigGet("vela_debugaddress", value, sizeof value), 0);
    EXPECT_STREQ(value, "8000");
    EXPECT_NE(HostConfigGet("VELA_JAVAOPTIONSFILE", value, sizeof value), 0);
    EXPECT_STREQ(value, "C:\\opts file.txt");
    // A setting with an empty value is found, which differs from an absent one: that answers 0.
    EXPECT_NE(HostConfigGet("EMPTY", value, sizeof value), 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(HostConfigGet("VELA_DEBUGSUSPEND", value, sizeof value), 0);
    EXPECT_EQ(HostConfigGet("; a comment", value, sizeof value), 0);
    char small[4];
    // Four bytes hold three characters and the terminator. A value that had to be cut still counts
    // as found.
    EXPECT_NE(HostConfigGet("VELA_JavaOptionsFile", small, sizeof small), 0);
    EXPECT_STREQ(small, "C:\\");

    // Nothing is reinitialised between the two writes, so these answers show that changes to the
    // file are noticed without a new HostRuntimeInit. Deleting the file below must likewise make
    // its settings vanish.
    writeConfig("VELA_DEBUGSUSPEND=y\nVELA_DebugAddress=9000 and a longer value\n");
    EXPECT_NE(HostConfigGet("VELA_DEBUGSUSPEND", value, sizeof value), 0);
    EXPECT_STREQ(value, "y");
    EXPECT_NE(HostConfigGet("VELA_DEBUGADDRESS", value, sizeof value), 0);
    EXPECT_STREQ(value, "9000 and a longer value");

    unlink((dataDir + "/host.ini").c_str());
    EXPECT_EQ(HostConfigGet("VELA_DEBUGSUSPEND", value, sizeof value), 0);
}

TEST_F(FilesTest, ConfigurationLinesOfAnyLengthAreReadWhole)
{
    /* A comment longer than any line buffer, ending in what would be a setting if it were cut. */
    std::string comment = "# " + std::string(70000, 'c') + " VELA_JavaOptionsFile=planted.options";
    std::string longValue(65000, 'v');
    // The last line has no newline and must still be read.
    writeConfig(comment + "\n" + "VELA_DEBUGADDRESS=" + longValue + "\nAfter=yes");
    char value[65535];
    EXPECT_EQ(HostConfigGet("VELA_JavaOptionsFile", value, sizeof value), 0) << value;
    // ASSERT stops the test here, because the comparison below means nothing if the value was not
    // delivered.
    ASSERT_NE(HostConfigGet("VELA_DEBUGADDRESS", value, sizeof value), 0);
    EXPECT_EQ(std::string(value), longValue);
    ASSERT_NE(HostConfigGet("after", value, sizeof value), 0);
    EXPECT_STREQ(value, "yes");
}

TEST_F(FilesTest, DirectoriesComeFromTheEnvironment)
{
    char buffer[HOST_MAXPATH];
    HostDataDir(buffer);
    EXPECT_EQ(std::string(buffer), dataDir);
    setenv("HOST_PROGRAM_DIR", "/opt/host/prog", 1);
    // HostRuntimeInit reloads the directories, so it is called after each change of a directory
    // variable and before the answer is checked.
    ASSERT_EQ(HostRuntimeInit(0, nullptr), 0);
    HostProgramDir(buffer);
    EXPECT_STREQ(buffer, "/opt/host/prog");
    unsetenv("HOST_PROGRAM_DIR");
    ASSERT_EQ(HostRuntimeInit(0, nullptr), 0);
    HostProgramDir(buffer);
    /* Without the variable: the directory of the running executable. */
    EXPECT_EQ(std::string(buffer), std::filesystem::path(HOSTRT_TEST_BINARY_DIR).string());

    setenv("HOST_DATA_DIR", "/nonexistent/hostrt/data", 1);
    EXPECT_EQ(HostRuntimeInit(0, nullptr), HOSTRT_ERR_DATA_DIR);
    // The fixture's directory is put back after the deliberate failure, and the next call shows
    // that a failed start can be repeated successfully.
    setenv("HOST_DATA_DIR", dataDir.c_str(), 1);
    EXPECT_EQ(HostRuntimeInit(0, nullptr), 0);

    setenv("HOSTRT_TEST_VARIABLE", "value", 1);
    EXPECT_NE(HostEnvGet("HOSTRT_TEST_VARIABLE", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "value");
    EXPECT_EQ(HostEnvGet("HOSTRT_TEST_UNSET_VARIABLE", buffer, sizeof buffer), 0);
}

TEST(Library, BareNamesAreCompletedTheLinuxWay)
{
    const std::string dir = HOSTRT_TEST_LIBRARY_DIR;
    std::string windowsStyle = dir + "\\hostrt_testlib";
    // Three spellings must reach one library: a bare name that needs both prefix and ending, the
    // same with a backslash, and the exact file name.
    const std::string names[] = {dir + "/hostrt_testlib", windowsStyle, dir + "/libhostrt_testlib.so"};
    for (const std::string &name : names) {
        HostLibrary library = nullptr;
        ASSERT_EQ(HostLoadLibrary(name.c_str(), 0, &library, nullptr), 0) << name;
        void *address = nullptr;
        ASSERT_EQ(HostLibraryProc(library, "hostrt_testlib_answer", &address), 0);
        ASSERT_NE(address, nullptr);
        // Calling the function proves that the address is the right one, not merely that it is not
        // null.
        EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 42);
        EXPECT_EQ(HostLibraryProc(library, "no_such_symbol", &address), HOSTRT_ERR_SYMBOL_NOT_FOUND);
        // The address still held the earlier result, so null here shows that a failed lookup
        // clears it.
        EXPECT_EQ(address, nullptr);
    }
    // A start value other than null shows that a failed load overwrites the output. The name below
    // has the prefix but lacks the ending, and it is expected not to load.
    HostLibrary library = reinterpret_cast<HostLibrary>(1);
    EXPECT_EQ(HostLoadLibrary((dir + "/libhostrt_testlib").c_str(), 0, &library, nullptr), HOSTRT_ERR_LIBRARY_NOT_LOADED);
    EXPECT_EQ(library, nullptr);
    void *address = nullptr;
    int local = 0;
    // The address of a local variable is not null, yet no load returned it, so it must be refused
    // as a handle.
    EXPECT_EQ(HostLibraryProc(&local, "hostrt_testlib_answer", &address), HOSTRT_ERR_UNKNOWN_HANDLE);
}

TEST(Memory, BlocksAreGivenAndTakenBack)
{
    void *block = nullptr;
    ASSERT_EQ(HostMemAlloc(100, &block), 0);
    ASSERT_NE(block, nullptr);
    memset(block, 1, 100);
    HostMemFree(block);
    HostMemFree(nullptr);
    // A size of 0 must succeed. Whether the block is null is left open, and HostMemFree must take
    // either, as the call with null above requires.
    EXPECT_EQ(HostMemAlloc(0, &block), 0);
    HostMemFree(block);
    EXPECT_NE(HostMemAlloc(10, nullptr), 0);
}

}  // namespace
