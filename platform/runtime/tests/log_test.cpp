/*
 * log_test.cpp - the message catalogue, the host log's lines, status lines
 * and the task frame.
 */
#include "platform/runtime/host_catalogue.h"
#include "test_support.h"


using hostrt_test::Child;
using hostrt_test::DataDirTest;

/* This program's catalogue, as a program carries it on Linux. */
extern "C" const HostStringEntry HostStringTable[] = {
    {13056, "Marlin OSGi Tasklet Container"},                          /* a plain text */
    {13060, "Marlin OSGi Tasklet Container started ( profile %s )"},   /* one text argument */
    {13068, "An error occured while creating the JVM, return code is %d"}, /* one number */
    {0, nullptr},                                                      /* end of table */
};

namespace {

// Fixture for the tests that look at what the runtime leaves outside its own memory: log lines are
// read back from the file in dataDir, and status lines through the runtime's listing call.
class LogTest : public DataDirTest {
protected:
    // Reads only the current host.log, not its rotated files. A file that cannot be opened gives
    // an empty list, so callers assert the size before they index.
    std::vector<std::string> logLines()
    {
        std::ifstream in(dataDir + "/host.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The lambda captures nothing so that it can be passed as a plain function; the vector travels
    // through the context pointer instead. Each line is copied, so the result stays usable after
    // the listing ends.
    static std::vector<HostServerStatusLine> statusLines()
    {
        std::vector<HostServerStatusLine> lines;
        HostServerListStatusLines(
            [](const HostServerStatusLine *line, void *context) { static_cast<std::vector<HostServerStatusLine> *>(context)->push_back(*line); },
            &lines);
        return lines;
    }
};

TEST_F(LogTest, LoadStringReadsTheProgramsCatalogue)
{
    char buffer[256];
    // The result is the text's length without its terminator: 6 + 1 + 4 + 1 + 7 + 1 + 9 = 29.
    EXPECT_EQ(HostLoadString(nullptr, 13056, buffer, 255), 29u);
    EXPECT_STREQ(buffer, "Marlin OSGi Tasklet Container");
    HostModule module = nullptr;
    // The queried module must find the same catalogue as the null module above.
    HostAddInQueryModule(&module, 0, 0);
    EXPECT_EQ(HostLoadString(module, 13056, buffer, 255), 29u);

    // Seven bytes hold six characters and the terminator, so the text is cut to "Marlin" and the
    // result counts only what was stored.
    char small[7];
    EXPECT_EQ(HostLoadString(nullptr, 13056, small, sizeof small), 6u);
    EXPECT_STREQ(small, "Marlin");
    // Filled beforehand so that the empty string below proves the call wrote to the buffer for an
    // id the catalogue lacks.
    strcpy(buffer, "untouched");
    EXPECT_EQ(HostLoadString(nullptr, 13057, buffer, 255), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(LogTest, LogLinesCarryDateTimeAndTheFilledText)
{
    HostLogById(13060, 0, "VELA");
    // A nonzero second argument adds ": " and that error's text to the line; with 0, as above,
    // nothing is added.
    HostLogById(13068, HOST_ERR_QUEUE_EXISTS, 5);
    // The text contains a conversion on purpose: HostLogText must write it unchanged and not treat
    // it as a format.
    HostLogText("as is %s", 0);
    // An id without a catalogue entry still produces a line, which names the number.
    HostLogById(13999, 0);
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 4u);
    std::vector<std::string> texts;
    for (const std::string &line : lines) {
        /* "YYYY-MM-DD HH:MM:SS  text" */
        const std::string shape = "dddd-dd-dd dd:dd:dd  ";
        // Keeps the character loop and the substr below inside the line. The shape is 10 + 1 + 8 +
        // 2 = 21 characters long.
        ASSERT_GE(line.size(), shape.size()) << line;
        for (size_t i = 0; i < shape.size(); i++)
            ASSERT_TRUE(shape[i] == 'd' ? isdigit((unsigned char)line[i]) != 0 : line[i] == shape[i]) << line;
        texts.push_back(line.substr(shape.size()));
    }
    EXPECT_EQ(texts[0], "Marlin OSGi Tasklet Container started ( profile VELA )");
    EXPECT_EQ(texts[1], "An error occured while creating the JVM, return code is 5: The message queue already exists");
    EXPECT_EQ(texts[2], "as is %s");
    EXPECT_EQ(texts[3], "(message 13999)");
}

TEST_F(LogTest, StatusLinesAreListedWhileTheirProcessLives)
{
    char *argv[] = {const_cast<char *>("/opt/host/nvela"), nullptr};
    ASSERT_EQ(HostAddInInit(1, argv), 0);
    // A second init while the frame is open is refused, and the single status line found below
    // shows that it added none.
    EXPECT_EQ(HostAddInInit(1, argv), HOSTRT_ERR_FRAME);
    HostModule module = nullptr;
    HostHandle line = 0;
    HostAddInQueryDefaults(&module, &line);
    EXPECT_NE(line, 0u);
    std::vector<HostServerStatusLine> lines = statusLines();
    ASSERT_EQ(lines.size(), 1u);
    // The default title is the last component of argv[0], without its directory.
    EXPECT_STREQ(lines[0].title, "nvela");
    EXPECT_EQ(lines[0].pid, getpid());

    /* The container's way: replace the default line with its own. */
    HostStatusLineDelete(line);
    char name[256];
    HostLoadString(nullptr, 13056, name, 255);
    HostHandle own = HostStatusLineCreate(name);
    ASSERT_NE(own, 0u);
    // HostStatusById takes no handle and writes to the default line, so the new line has to be
    // made the default first.
    HostAddInSetDefaults(module, own);
    HostStatusById(13060, "VELA");
    lines = statusLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_STREQ(lines[0].title, "Marlin OSGi Tasklet Container");
    EXPECT_STREQ(lines[0].text, "Marlin OSGi Tasklet Container started ( profile VELA )");

    Child other({"statusline", "other task", "busy"});
    // rfind with position 0 tests for a prefix. Waiting for "ready" ensures the child's line
    // exists before the lines are counted.
    ASSERT_EQ(other.readLine().rfind("ready", 0), 0u);
    EXPECT_EQ(statusLines().size(), 2u);
    /* Killed outright: its line is no longer listed. */
    other.signal(SIGKILL);
    other.wait();
    lines = statusLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].pid, getpid());

    EXPECT_EQ(HostAddInTerm(0), 0);
    EXPECT_EQ(HostAddInTerm(0), HOSTRT_ERR_FRAME);
    HostRuntimeTerm();
    EXPECT_TRUE(statusLines().empty());
}

TEST_F(LogTest, EndedProcessesTakeTheirLinesAlong)
{
    Child other({"statusline", "ending task", "idle"});
    ASSERT_EQ(other.readLine().rfind("ready", 0), 0u);
    std::vector<HostServerStatusLine> lines = statusLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_STREQ(lines[0].title, "ending task");
    EXPECT_STREQ(lines[0].text, "idle");
    // This child ends by itself with status 0 once its input closes, unlike the killed one in the
    // test above; its line must go in both cases.
    other.closeInput();
    EXPECT_EQ(other.wait(), 0);
    EXPECT_TRUE(statusLines().empty());
}

TEST(Task, ArgumentsAreCopiedAndGivenBack)
{
    char a0[] = "nvela", a1[] = "-profile", a2[] = "VELA";
    char *argv[] = {a0, a1, a2, nullptr};
    int outArgc = 0;
    char **outArgv = nullptr;
    ASSERT_EQ(HostArgsPrepare(3, argv, &outArgc, &outArgv), 0);
    ASSERT_EQ(outArgc, 3);
    EXPECT_NE(outArgv, argv);
    for (int i = 0; i < 3; i++)
        EXPECT_STREQ(outArgv[i], argv[i]);
    // The copy ends with a null pointer like argv itself, so code that walks to the end works on
    // either.
    EXPECT_EQ(outArgv[3], nullptr);
    HostArgsRelease(outArgc, outArgv);
    HostArgsRelease(3, argv); /* not ours: left alone */
    EXPECT_STREQ(argv[1], "-profile");
    EXPECT_EQ(HostEntryRegister([](int, char **) { return 0; }, 3, argv, nullptr, nullptr), 0);
    EXPECT_NE(HostEntryRegister(nullptr, 3, argv, nullptr, nullptr), 0);
}

TEST(Task, ElapsedClocksStartOnFirstCall)
{
    // The first call only starts the clock and the second falls within the hour, so both answer 0.
    // A period of 0 has already run out, hence the nonzero answer to the third.
    EXPECT_EQ(HostSecondsElapsed(3600), 0);
    EXPECT_EQ(HostSecondsElapsed(3600), 0);
    EXPECT_NE(HostSecondsElapsed(0), 0);
    EXPECT_EQ(HostDayElapsed(), 0);
}

TEST(Task, IdleDelayWithoutQueuesJustWaits)
{
    EXPECT_EQ(HostIdleDelay(1), 0);
    // A nonzero status passed in comes back unchanged, even though this test opened no frame; with
    // 0, a term without a frame gives HOSTRT_ERR_FRAME.
    EXPECT_EQ(HostAddInTerm(5), 5);
}

/* host.log and its old files, oldest first, each as its lines. */
std::vector<std::vector<std::string>> logFiles(const std::string &dataDir)
{
    std::vector<std::vector<std::string>> files;
    // Higher numbers are older, so counting down gives the lines in the order they were written; 0
    // stands for host.log, which has no suffix.
    for (int i = 9; i >= 0; i--) {
        std::string path = dataDir + "/host.log" + (i ? "." + std::to_string(i) : "");
        std::ifstream in(path);
        if (!in)
            continue;
        // Added before any line is read, so an existing but empty file still counts as a file.
        files.emplace_back();
        for (std::string line; std::getline(in, line);)
            files.back().push_back(line);
    }
    return files;
}

uintmax_t fileSize(const std::string &path)
{
    std::error_code ignored;
    // On failure this overload returns the largest uintmax_t instead of throwing, so a missing
    // file fails the upper bound checked below.
    return std::filesystem::file_size(path, ignored);
}

TEST_F(LogTest, TheLogRotatesAtItsSetSizeKeepingItsOldFiles)
{
    /* Each line is 39 bytes with its date and end. */
    struct Case {
        const char *settings;
        size_t lines;
        uintmax_t limit;     /* 0: no rotation expected */
        size_t files;        /* host.log and its old files */
    } cases[] = {
        {"HOST_LOG_MAXSIZE=1k\nHOST_LOG_KEEP=2\n", 200, 1024, 3},
        {"host_log_maxsize=2000\n", 400, 2000, 4}, /* three old files by default */
        {"HOST_LOG_MAXSIZE=0\n", 200, 0, 1},
        {"HOST_LOG_MAXSIZE=lots\n", 200, 0, 1}, /* not a size: the default, 10 MB */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        // Files left by the previous case would otherwise be counted in this one.
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directory(dataDir);
        writeConfig(c.settings);
        for (size_t i = 0; i < c.lines; i++) {
            char text[32];
            snprintf(text, sizeof text, "line %012zu", i);
            HostLogText(text, 0);
        }
        auto files = logFiles(dataDir);
        EXPECT_EQ(files.size(), c.files);
        /* What is kept is the newest lines, in order and whole, up to the last. */
        std::vector<std::string> kept;
        for (const auto &f : files)
            kept.insert(kept.end(), f.begin(), f.end());
        ASSERT_FALSE(kept.empty());
        size_t first = c.lines - kept.size();
        for (size_t i = 0; i < kept.size(); i++) {
            char text[32];
            snprintf(text, sizeof text, "line %012zu", first + i);
            ASSERT_EQ(kept[i].substr(21), text) << "line " << i << " of what is kept";
        }
        for (int i = 0; i < (int)c.files && c.limit > 0; i++) {
            std::string path = dataDir + "/host.log" + (i ? "." + std::to_string(i) : "");
            EXPECT_LE(fileSize(path), c.limit) << path;
        }
        if (c.limit > 0) {
            // At 985 bytes or less another 39-byte line would still have fitted under 1024.
            EXPECT_GT(fileSize(dataDir + "/host.log.1"), c.limit - 39) << "rotated before it was full";
        }
    }
}

TEST_F(LogTest, TwoProcessesLoggingAcrossRotationsLoseAndTearNoLine)
{
    // Nine old files and host.log are the ten that logFiles looks at, so no line may be dropped by
    // rotation.
    writeConfig("HOST_LOG_MAXSIZE=16K\nHOST_LOG_KEEP=9\n");
    constexpr int kLines = 1000; /* 110 KB from both: six or seven rotations, all kept */
    pid_t writers[2];
    for (int w = 0; w < 2; w++) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            /* The echo to standard output is not what is tested here. */
            if (freopen("/dev/null", "w", stdout) == nullptr)
                _exit(2);
            for (int i = 0; i < kLines; i++) {
                char text[64];
                // The tails differ in letter and length, so a mix of two writers' lines shows up
                // when they are compared below.
                snprintf(text, sizeof text, "writer %d line %06d %s", w, i, w ? "bbbbbbbbbbbbbbbb" : "aaaaaaaa");
                HostLogText(text, 0);
            }
            // _exit skips the exit handlers and the stdio buffers inherited from the test process,
            // which would otherwise run or be flushed a second time.
            _exit(0);
        }
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto files = logFiles(dataDir);
    EXPECT_GE(files.size(), 6u);
    EXPECT_LE(files.size(), 10u);
    // Next line number expected from each writer. The two may interleave in any way, but each
    // one's own lines must run 0, 1, 2 and so on across the files.
    int next[2] = {0, 0};
    for (const auto &f : files)
        for (const std::string &line : f) {
            int w = -1, i = -1;
            char tail[32] = "";
            ASSERT_EQ(sscanf(line.c_str() + 21, "writer %d line %d %31s", &w, &i, tail), 3) << "torn: " << line;
            // Checked before w is used as an index into next.
            ASSERT_TRUE(w == 0 || w == 1) << line;
            ASSERT_STREQ(tail, w ? "bbbbbbbbbbbbbbbb" : "aaaaaaaa") << "torn: " << line;
            ASSERT_EQ(i, next[w]) << "writer " << w << ": a line lost or out of order";
            next[w]++;
        }
    // The loop notices a gap only when a later line follows it; these totals catch lines missing
    // at the end.
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

}  // namespace
