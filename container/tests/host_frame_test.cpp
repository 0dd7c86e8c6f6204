// The process entry's failure table row by row, and the task's status line.
#include "container/host_frame.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

namespace {

#ifdef _WIN32
// Standard output byte for byte. GoogleTest's capture reads its file back in
// text mode, which on Windows would hide the very "\r\n" pairs under test; here
// stdout is redirected to a file in the C runtime's default text mode, as a
// started program's stdout is, and the file is read back in binary.
class StdoutBytes {
  public:
    StdoutBytes()
    {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        GetTempFileNameA(dir, "vfr", 0, path_);
        fflush(stdout);
        int fd = _open(path_, _O_WRONLY | _O_TRUNC | _O_TEXT);
        saved_ = _dup(_fileno(stdout));
        _dup2(fd, _fileno(stdout));
        _close(fd);
    }
    std::string Take()
    {
        fflush(stdout);
        _dup2(saved_, _fileno(stdout));
        _close(saved_);
        std::string bytes;
        if (FILE *f = fopen(path_, "rb")) {
            char chunk[512];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
                bytes.append(chunk, n);
            fclose(f);
        }
        remove(path_);
        return bytes;
    }

  private:
    char path_[MAX_PATH] = "";
    int saved_ = -1;
};
#else
class StdoutBytes {
  public:
    StdoutBytes() { testing::internal::CaptureStdout(); }
    std::string Take() { return testing::internal::GetCapturedStdout(); }
};
#endif

struct FrameRow {
    const char *name;
    std::vector<std::pair<const char *, uint32_t>> answers;
    std::string printed;
    int exitStatus;
    bool runtimeEnded;
    bool containerRan;  // ContainerMain set up its status line
    bool frameLeft;     // HostAddInTerm called
};

// HostErrorText answers 77 so that the exit status shows where it came from.
const FrameRow kFrameRows[] = {
    {"RuntimeInitFails", {{"HostRuntimeInit", 0x0201}, {"HostErrorText", 77}},
     "\r\nHostErrorText text of status 513\r\n\r\n", 77, false, false, false},
    {"RuntimeInitFailsUnprintable", {{"HostRuntimeInit", 0x8201}, {"HostErrorText", 77}}, "", 77, false, false, false},
    {"ArgsPrepareFails", {{"HostArgsPrepare", 0x0202}, {"HostErrorText", 77}},
     "\r\nHostErrorText text of status 514\r\n\r\n", 77, true, false, false},
    {"ArgsPrepareFailsUnprintable", {{"HostArgsPrepare", 0x8202}, {"HostErrorText", 77}}, "", 77, true, false, false},
    {"EntryRegisterFails", {{"HostEntryRegister", 0x0203}}, "", -1, true, false, false},
    {"AddInInitFails", {{"HostAddInInit", 0x0204}}, "\r\nHostFinalErrorText text of status 516\r\n\r\n", -1, true, false,
     false},
    {"AddInInitFailsUnprintable", {{"HostAddInInit", 0x8204}}, "", -1, true, false, false},
    {"AddInTermFails", {{"HostAddInTerm", 0x0205}}, "\r\nHostFinalErrorText text of status 517\r\n\r\n", -1, true, true,
     true},
    {"AddInTermFailsUnprintable", {{"HostAddInTerm", 0x8205}}, "", -1, true, true, true},
    // ContainerMain logs that it found no JVM entry and still returns 0.
    {"AddInTermSucceeds", {}, "", 0, true, true, true},
};

class FrameTable : public ::testing::TestWithParam<FrameRow> {};

TEST_P(FrameTable, PrintsEndsAndExitsAsTheRowSays)
{
    const FrameRow &row = GetParam();
    hostdouble::Host &h = containertest::FreshHost();
    h.librarySymbols.clear();
    for (auto &a : row.answers)
        h.answers(a.first, a.second);

    char program[] = "nvela";
    char *argv[] = {program, nullptr};
    StdoutBytes captured;
    int exitStatus = ProcessEntry(1, argv);
    std::string printed = captured.Take();

    EXPECT_EQ(printed, row.printed);
    EXPECT_EQ(exitStatus, row.exitStatus);
    EXPECT_EQ(h.called("HostRuntimeTerm"), row.runtimeEnded);
    EXPECT_EQ(h.called("HostAddInQueryDefaults"), row.containerRan);
    EXPECT_EQ(h.called("HostAddInTerm"), row.frameLeft);

    // Each step undone only if reached, in reverse order.
    std::vector<std::string> order = h.callOrder();
    auto at = [&](const char *op) { return std::find(order.begin(), order.end(), op) - order.begin(); };
    bool argsPrepared = h.called("HostEntryRegister");
    EXPECT_EQ(h.called("HostArgsRelease"), argsPrepared);
    if (argsPrepared) {
        EXPECT_LT(at("HostArgsRelease"), at("HostRuntimeTerm"));
        EXPECT_EQ(h.callsTo("HostEntryRegister")[0].arg(0), "ptr");
    }
    if (row.frameLeft) {
        EXPECT_LT(at("HostAddInTerm"), at("HostArgsRelease"));
    }
}

INSTANTIATE_TEST_SUITE_P(Entry, FrameTable, ::testing::ValuesIn(kFrameRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StatusLine, ReplacesTheLineWithOneTitledByTheTaskName)
{
    hostdouble::Host &h = containertest::FreshHost();
    SetUpTaskStatusLine();

    ASSERT_EQ(h.count("HostStatusLineDelete"), 1u);
    EXPECT_EQ(h.callsTo("HostStatusLineDelete")[0].arg(0), "41");  // the double's current line
    ASSERT_EQ(h.count("HostStatusLineCreate"), 1u);
    EXPECT_EQ(h.callsTo("HostStatusLineCreate")[0].arg(0), "Marlin OSGi Tasklet Container");
    EXPECT_EQ(h.callsTo("HostLoadString")[0].arg(0), "(null)");  // the program's own module
    ASSERT_EQ(h.count("HostAddInSetDefaults"), 1u);
    EXPECT_EQ(h.callsTo("HostAddInSetDefaults")[0].arg(0), "ptr");  // the module handed back
    EXPECT_EQ(h.records.statusLine, (HostHandle)std::stoul(h.callsTo("HostAddInSetDefaults")[0].arg(1)));
    EXPECT_NE(h.records.statusLine, 41u);
}

}  // namespace
