/*
 * runtime_test.cpp - the host layer's operations on the Windows runtime
 * stand-in: the catalogue from the program's string table, the host log,
 * host.ini, the environment, paths with backslashes and drive letters, the
 * loader, names beyond ASCII, and the task's status line and stop request
 * across processes.
 */
#include "host/host.h"
#include "platform/runtime/host_server.h"
#include "host/windows/utf8.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using wintest::Child;
using wintest::TempDir;
using wintest::windowsPath;

TEST(Runtime, CatalogueComesFromTheProgramsStringTable)
{
    TempDir data;
    wintest::HostData host(data.path());
    char text[256];
    // The answer is the text's length without its terminator: "Plain text" has 10 characters.
    EXPECT_EQ(HostLoadString(nullptr, 101, text, 255), 10u);
    EXPECT_STREQ(text, "Plain text");
    HostModule module = nullptr;
    HostAddInQueryModule(&module, 0, 0);
    // The module answered must be the executable itself, where the string table lies; it is then
    // used in place of the null module.
    EXPECT_EQ(module, reinterpret_cast<HostModule>(GetModuleHandleA(nullptr)));
    // A buffer of 6 holds 5 characters and the terminator, and the answer counts what was stored,
    // not the full length.
    EXPECT_EQ(HostLoadString(module, 100, text, 6), 5u) << "cut to the buffer";
    EXPECT_STREQ(text, "Hello");
    // An unknown number answers 0 and also empties the buffer, which still held "Hello" from the
    // call before.
    EXPECT_EQ(HostLoadString(nullptr, 999, text, 255), 0u);
    EXPECT_STREQ(text, "");

    // Four entries for four cases: a text with its arguments filled in, a nonzero status whose
    // error text is appended after a colon, a number not in the table, and plain text.
    HostLogById(100, 0, "world", 3);
    HostLogById(101, HOST_ERR_QUEUE_ABSENT);
    HostLogById(999, 0);
    HostLogText("as it is", 0);
    char absent[128];
    // Asked of the runtime rather than written out here, so the expected log line follows the
    // runtime's own wording.
    HostErrorText(HOST_ERR_QUEUE_ABSENT, absent, sizeof absent);
    EXPECT_EQ(wintest::hostLogTexts(data.path()), (std::vector<std::string>{"Hello world, 3 times", std::string("Plain text: ") + absent,
                                                               "(message 999)", "as it is"}));
}

TEST(Runtime, ConfigurationEnvironmentAndDirectories)
{
    TempDir data;
    // One file for several rules: a comment line, a key in mixed case, blanks around the equals
    // sign and at the end of the line, and a key with an empty value.
    wintest::writeFile(data / "host.ini", "; a comment\r\nVela_Setting = one \r\nEMPTY=\r\n");
    wintest::HostData host(data.path());
    char value[64];
    EXPECT_TRUE(HostConfigGet("VELA_SETTING", value, sizeof value));
    EXPECT_STREQ(value, "one");
    // A key that is present with no value answers true and an empty text; an absent one answers
    // false. Callers can tell the two apart.
    EXPECT_TRUE(HostConfigGet("empty", value, sizeof value));
    EXPECT_STREQ(value, "");
    EXPECT_FALSE(HostConfigGet("comment", value, sizeof value));
    // No call announces the change, so the runtime has to notice the rewritten file by itself.
    wintest::writeFile(data / "host.ini", "VELA_SETTING=two, and longer\r\n");
    EXPECT_TRUE(HostConfigGet("vela_setting", value, sizeof value)) << "a changed file is read again";
    EXPECT_STREQ(value, "two, and longer");

    SetEnvironmentVariableA("VELA_WINE_TEST", "from the environment");
    EXPECT_TRUE(HostEnvGet("VELA_WINE_TEST", value, sizeof value));
    EXPECT_STREQ(value, "from the environment");
    // On Windows an empty string sets an empty variable while a null pointer removes it.
    // GetEnvironmentVariable answers 0 for both, so the length alone does not tell them apart.
    SetEnvironmentVariableA("VELA_WINE_TEST", "");
    EXPECT_TRUE(HostEnvGet("VELA_WINE_TEST", value, sizeof value)) << "set, and empty";
    SetEnvironmentVariableA("VELA_WINE_TEST", nullptr);
    EXPECT_FALSE(HostEnvGet("VELA_WINE_TEST", value, sizeof value));

    char dir[HOST_MAXPATH];
    HostDataDir(dir);
    EXPECT_EQ(dir, data.path());
    SetEnvironmentVariableA("HOST_PROGRAM_DIR", nullptr);
    // Initialised again after the variable is gone, so that the program directory is worked out
    // without it.
    HostRuntimeInit(0, nullptr);
    HostProgramDir(dir);
    EXPECT_EQ(dir, wintest::programDirectory()) << "without HOST_PROGRAM_DIR: the executable's folder";

    // Neither a file nor a directory gives 7, so the checks below prove that the call really wrote
    // its answer.
    uint32_t isDirectory = 7;
    EXPECT_EQ(HostFileCheck((data / "host.ini").c_str(), &isDirectory), 0);
    EXPECT_EQ(isDirectory, 0u);
    EXPECT_EQ(HostFileCheck(data.path().c_str(), &isDirectory), 0);
    EXPECT_EQ(isDirectory, 1u);
    EXPECT_EQ(HostFileCheck((data / "absent.options").c_str(), &isDirectory), HOSTRT_ERR_FILE_NOT_FOUND);
}

TEST(Runtime, PathsAreWindowsPaths)
{
    // The last row's null directory ends the loop; an empty directory is a case of its own and
    // could not serve as the end mark. Expected are backslashes throughout and exactly one
    // separator at the seam, or none after an empty directory.
    struct Join {
        const char *directory, *name, *joined;
    } joins[] = {
        {"C:\\host\\program", "jvm\\bin", "C:\\host\\program\\jvm\\bin"},
        {"C:\\host\\program\\", "osgi-vela/launcher.jar", "C:\\host\\program\\osgi-vela\\launcher.jar"},
        {"C:\\", "host.ini", "C:\\host.ini"},
        {"\\\\server\\share", "\\data", "\\\\server\\share\\data"},
        {"", "name", "name"},
        {nullptr, nullptr, nullptr},
    };
    for (const Join *j = joins; j->directory; j++) {
        char out[HOST_MAXPATH];
        HostPathJoin(j->directory, j->name, out);
        EXPECT_STREQ(out, j->joined) << j->directory << " + " << j->name;
    }
    // The directory is also the output buffer here, so the join must not overwrite it before it
    // has been read.
    char same[HOST_MAXPATH] = "C:\\prog";
    HostPathJoin(same, "jvm", same);
    EXPECT_STREQ(same, "C:\\prog\\jvm") << "out may be the directory";

    // A path is full when it starts with a separator or with a drive followed by one. "C:data" is
    // not: Windows resolves it against the current directory of that drive.
    struct Full {
        const char *path;
        int full;
    } fulls[] = {{"C:\\data", 1}, {"c:/data", 1}, {"\\data", 1}, {"\\\\server\\share", 1}, {"data\\x", 0}, {"C:data", 0},
                 {"", 0}, {nullptr, 0}};
    for (const Full *f = fulls; f->path; f++)
        EXPECT_EQ(HostPathIsFull(f->path), f->full) << f->path;
}

TEST(Runtime, LibrariesLoadAsDllsWithTheirOwnFolderSearched)
{
    HostLibrary library = nullptr;
    void *entry = nullptr;
    /* "jvm" becomes jvm.dll, in the folder the name gives. */
    std::string jvm = windowsPath(WT_SCRIPTED_JVM_DIR) + "\\jvm";
    ASSERT_EQ(HostLoadLibrary(jvm.c_str(), 0, &library, nullptr), 0);
    EXPECT_EQ(HostLibraryProc(library, "JNI_CreateJavaVM", &entry), 0);
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(HostLibraryProc(library, "JNI_NoSuchEntry", &entry), HOSTRT_ERR_SYMBOL_NOT_FOUND);
    HostLibrary same = nullptr;
    // Loading the same file again gives the same module handle, which shows that both names led to
    // one DLL and that no second extension was added.
    EXPECT_EQ(HostLoadLibrary((jvm + ".dll").c_str(), 0, &same, nullptr), 0) << "a name with its extension stays";
    EXPECT_EQ(same, library);

    /* dependent.dll imports depbase.dll from its own folder, which is on no search path. */
    std::string dependent = windowsPath(WT_ALTERED_DIR) + "\\dependent";
    ASSERT_EQ(HostLoadLibrary(dependent.c_str(), 0, &library, nullptr), 0);
    ASSERT_EQ(HostLibraryProc(library, "DependentValue", &entry), 0);
    // Calling the entry, and not just finding it, shows that the import from depbase.dll was
    // bound.
    EXPECT_EQ(reinterpret_cast<int (*)(void)>(entry)(), 43);

    // library still holds the handle of dependent.dll, so the null checked below must have been
    // written by the failed load.
    EXPECT_EQ(HostLoadLibrary((windowsPath(WT_ALTERED_DIR) + "\\absent").c_str(), 0, &library, nullptr),
              HOSTRT_ERR_LIBRARY_NOT_LOADED);
    EXPECT_EQ(library, nullptr);
}

/* Every name the runtime takes or hands out is UTF-8: é, ü, a CJK character and a space. */
TEST(Runtime, NamesBeyondAsciiAreUtf8Throughout)
{
    TempDir root;
    // The literal is split after \xa9 because a hex escape takes every hex digit that follows, and
    // the 'e' of "es" is one.
    const std::string data = root / "Donn\xc3\xa9" "es \xc3\xbc \xe4\xb8\xad";
    wintest::makeDirectories(data);
    wintest::writeFile(data + "\\host.ini", "VELA_PLACE=" + data + "\r\n");
    ASSERT_TRUE(wintest::copyFile(windowsPath(WT_ALTERED_DIR) + "\\depbase.dll", data + "\\depbase.dll"));
    // Set before HostData is built, so the program directory is already in the environment when
    // the runtime is prepared for this folder.
    SetEnvironmentVariableW(L"HOST_PROGRAM_DIR", utf8::widen(data).c_str());
    {
        wintest::HostData host(data);
        char text[HOST_MAXPATH];
        HostDataDir(text);
        EXPECT_EQ(text, data);
        HostProgramDir(text);
        EXPECT_EQ(text, data);
        EXPECT_TRUE(HostConfigGet("VELA_PLACE", text, sizeof text));
        EXPECT_EQ(text, data);
        SetEnvironmentVariableW(L"VELA_WINE_TEST", utf8::widen(data).c_str());
        EXPECT_TRUE(HostEnvGet("VELA_WINE_TEST", text, sizeof text));
        EXPECT_EQ(text, data);
        SetEnvironmentVariableW(L"VELA_WINE_TEST", nullptr);

        uint32_t isDirectory = 7;
        EXPECT_EQ(HostFileCheck((data + "\\host.ini").c_str(), &isDirectory), 0);
        EXPECT_EQ(isDirectory, 0u);
        HostLibrary library = nullptr;
        void *entry = nullptr;
        ASSERT_EQ(HostLoadLibrary((data + "\\depbase").c_str(), 0, &library, nullptr), 0);
        ASSERT_EQ(HostLibraryProc(library, "DepbaseValue", &entry), 0);
        EXPECT_EQ(reinterpret_cast<int (*)(void)>(entry)(), 42);

        HostLogText(data.c_str(), 0);
        EXPECT_EQ(wintest::hostLogTexts(data), std::vector<std::string>{data}) << "the log, in that folder, holds it as it is";

        /* The catalogue's UTF-16 texts, cut at a whole character. */
        EXPECT_EQ(HostLoadString(nullptr, 102, text, sizeof text), 9u);
        EXPECT_STREQ(text, "caf\xc3\xa9 \xe4\xb8\xad");
        // With 5 bytes there is room for 4 and the terminator. The accented letter would need the
        // fourth and fifth, so the text ends after 3.
        EXPECT_EQ(HostLoadString(nullptr, 102, text, 5), 3u);
        EXPECT_STREQ(text, "caf");
        const uint16_t java[] = {'C', ':', 0xE9, 0x4E2D, 0xD83D, 0xDE00};
        char translated[16];
        // The input length is in bytes, 12 for six units. The output is 2 + 2 + 3 + 4 = 11 bytes,
        // as the last two units are a surrogate pair and become one four-byte character.
        EXPECT_EQ(HostTranslate(java, sizeof java, translated, sizeof translated), 11u);
        EXPECT_EQ(std::string(translated, 11), "C:\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    }
    SetEnvironmentVariableW(L"HOST_PROGRAM_DIR", nullptr);
    // Runs after host is gone and the variable is removed, so later tests do not start with this
    // folder as program directory.
    HostRuntimeInit(0, nullptr);
}

/* The title of the process's task line, empty when it has none. */
std::string statusTitle(DWORD pid)
{
    struct Seen {
        DWORD pid;
        std::string title;
    } seen{pid, ""};
    HostServerListStatusLines(
        [](const HostServerStatusLine *line, void *context) {
            auto *s = static_cast<Seen *>(context);
            if ((DWORD)line->pid == s->pid)
                s->title = line->title;
        },
        &seen);
    return seen.title;
}

TEST(Runtime, TaskLineIsListedAcrossProcessesAndTheFrameStopsOnRequest)
{
    TempDir data;
    wintest::HostData host(data.path());
    std::string out = data / "frame.txt";
    Child frame({windowsPath(WT_HELPER), "frame", "MQ$FRAME"}, {{"HOST_DATA_DIR", data.path()}}, out);
    ASSERT_TRUE(frame.started());
    ASSERT_TRUE(wintest::waitForLine(out, "frame 0", 20000)) << wintest::readFile(out);

    EXPECT_EQ(statusTitle(frame.pid()), "helper.exe") << "the task's line, in another process";

    // The request is addressed to the queue's name, not the process; the frame answers it by
    // leaving its loop, which the order of the three lines below shows.
    EXPECT_EQ(HostServerQueueRequestQuit("MQ$FRAME"), 0);
    EXPECT_EQ(frame.finish(20000), 0);
    EXPECT_EQ(wintest::readLines(out), (std::vector<std::string>{"frame 0", "stop requested", "left 0"}));
    // The pid is still known here although the process has ended, so the listing can be asked for
    // it once more.
    EXPECT_EQ(statusTitle(frame.pid()), "") << "gone with its task";
}

}  // namespace
