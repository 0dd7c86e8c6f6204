/*
 * nvela_test.cpp - nvela.exe on the Windows runtime stand-in, in a host
 * program directory of its own: without a usable JVM, with the JVM's option
 * list, and with the scripted JVM through start-up, commands, the libraries'
 * messages and both ways to stop; a stock JDK's JVM with and without the
 * adapter in front of it; and program and data directories beyond ASCII.
 */
#include "host/host.h"
#include "platform/runtime/host_server.h"
#include "host/windows/utf8.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using wintest::Child;
using wintest::TempDir;
using wintest::putText;
using wintest::windowsPath;

// The scripted JVM hands out VELA as its queue name unless its script has a queue line, so these
// texts and the "MQ$VELA" used below belong together. Tests wait for the started line before they
// put a message on the queue.
const char kStarted[] = "Marlin OSGi Tasklet Container started ( profile VELA )";
const char kTerminatedVela[] = "Marlin OSGi Tasklet Container terminated ( profile VELA )";
// The line without a profile ends the log when the container gives up before it has a queue name,
// for instance when the OSGiProfile class or its constructor is missing.
const char kTerminated[] = "Marlin OSGi Tasklet Container terminated";
const char kJvmNotValid[] = "The JVM is not valid";

/* adapter: the JVM adapter under jvm\bin, and the scripted JVM as a JDK's
 * <root>\jdk\bin\server\jvm.dll, which jdk.ini or JAVA_HOME has to name. */
enum class Jvm { none, scripted, withoutEntry, adapter };

/* é, ü, a CJK character and spaces. */
const char kNonAscii[] = "Donn\xc3\xa9" "es \xc3\xbc \xe4\xb8\xad";

/* A host program directory with nvela.exe, the runtime and a JVM, and a data
 * directory that this process shares with the container; both in folder,
 * when given, below the test's own. */
class Host {
  public:
    // Members are initialised in the order of their declaration, not of this list: root first,
    // since base is built on it, and shared last. The comma expression creates the data directory
    // before shared is given its path.
    explicit Host(Jvm jvm, const std::string &folder = std::string())
        : base(folder.empty() ? root.path() : root / folder), prog(base + "\\prog"), data(base + "\\data"),
          jdk(base + "\\jdk"), shared((wintest::makeDirectories(data), data))
    {
        // The jar is an empty file. What the tests look at is its path, which has to come back in
        // the -Djava.class.path option.
        wintest::makeDirectories(prog + "\\osgi-vela");
        wintest::writeFile(prog + "\\osgi-vela\\launcher.jar", "");
        std::string built = windowsPath(WT_HOSTPROG);
        for (const char *file : {"nvela.exe", WT_HOSTRT_DLL})
            wintest::copyFile(built + "\\" + file, prog + "\\" + file);
        // For Jvm::none this stays null and the folders under jvm\bin are created empty, which is
        // how the "no jvm.dll" row gets its failed load.
        const char *library = jvm == Jvm::scripted       ? WT_SCRIPTED_JVM_DIR
                              : jvm == Jvm::withoutEntry ? WT_NOENTRY_JVM_DIR
                              : jvm == Jvm::adapter      ? WT_ADAPTER_JVM_DIR
                                                         : nullptr;
        // With the adapter two different jvm.dll files are in play: the scripted one goes here,
        // outside the program directory, and the adapter takes its usual place under jvm\bin in
        // the loop below.
        if (jvm == Jvm::adapter) {
            wintest::makeDirectories(jdk + "\\bin\\server");
            wintest::copyFile(windowsPath(WT_SCRIPTED_JVM_DIR) + "\\jvm.dll", jdk + "\\bin\\server\\jvm.dll");
        }
        // Both flavours get the same library because the configuration decides which one nvela
        // loads: the tests expect classic by default and fastvm once VELA_DEBUGADDRESS is set.
        for (const char *flavour : {"classic", "fastvm"}) {
            std::string dir = prog + "\\jvm\\bin\\" + flavour;
            wintest::makeDirectories(dir);
            if (library)
                wintest::copyFile(windowsPath(library) + "\\jvm.dll", dir + "\\jvm.dll");
        }
    }

    // Has to be written before nvela is started. It lies in root and not in base, so a folder name
    // beyond ASCII adds nothing to the script's path; the record and the captured output are kept
    // there for the same reason.
    void script(const std::string &text) { wintest::writeFile(root / "script.txt", text); }
    void config(const std::string &text) { wintest::writeFile(data + "\\host.ini", text); }
    /* The adapter's settings file in folder ("classic", "fastvm", or "" for jvm\bin). */
    void jdkSettings(const std::string &folder, const std::string &text)
    {
        // A file in "classic" or "fastvm" sits beside one adapter only, while the one written for
        // "" lies a level higher, where the adapter in either folder looks as well.
        wintest::writeFile(prog + "\\jvm\\bin\\" + (folder.empty() ? "" : folder + "\\") + "jdk.ini", text);
    }

    // A second container started in the same test needs another record name, or its calls would
    // mix with those of the first. JAVA_HOME is passed even when it is empty; the adapter then
    // reports it as not set.
    std::map<std::string, std::string> env(const std::string &record = "record.txt") const
    {
        return {{"HOST_PROGRAM_DIR", prog},
                {"HOST_DATA_DIR", data},
                {"SCRIPTED_JVM_SCRIPT", root / "script.txt"},
                {"SCRIPTED_JVM_RECORD", root / record},
                {"JAVA_HOME", javaHome}};
    }

    // Both run and the tests that hold a Child themselves build their command line here, so
    // nvela.exe is started from this host's program directory in either case.
    std::vector<std::string> command(const std::vector<std::string> &words) const
    {
        std::vector<std::string> all{prog + "\\nvela.exe"};
        all.insert(all.end(), words.begin(), words.end());
        return all;
    }

    /* Runs nvela to its end; its exit status. */
    long run(const std::vector<std::string> &words, const std::string &output = "out.txt")
    {
        // Waits up to 30 seconds for the end, so this suits runs that stop by themselves. A test
        // that has to send messages to a running loop keeps its own Child instead.
        Child nvela(command(words), env(), root / output, data);
        return nvela.finish(30000);
    }

    std::vector<std::string> log() const { return wintest::hostLogTexts(data); }

    std::vector<std::string> record(const std::string &name = "record.txt") const
    {
        return wintest::readLines(root / name);
    }

    /* The record's lines that begin with prefix. */
    std::vector<std::string> recorded(const std::string &prefix) const
    {
        // Keeps the order and the duplicates of the record, so the result can be compared as a
        // whole, counted to show that a call came once, or checked for emptiness to show that it
        // did not come.
        std::vector<std::string> out;
        for (const std::string &line : record())
            if (line.compare(0, prefix.size(), prefix) == 0)
                out.push_back(line);
        return out;
    }

    bool waitForLog(const std::string &text) const { return wintest::waitForLine(data + "\\host.log", text, 30000); }
    bool waitForRecord(const std::string &text) const { return wintest::waitForLine(root / "record.txt", text, 30000); }

    // Keep root first and shared last: the constructor relies on this order, and destruction runs
    // the other way round, so shared is gone before root is.
    TempDir root;
    std::string base, prog, data, jdk;
    std::string javaHome; /* empty: not set */

  private:
    wintest::HostData shared;
};

// Only for failure messages: it puts the whole record, one entry to a line, next to a failed order
// check.
std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    return out;
}

/* wanted appear in lines in this order (other lines may come between). */
bool inOrder(const std::vector<std::string> &lines, const std::vector<std::string> &wanted)
{
    // next counts the wanted lines found so far. With lines a, c, b and wanted a, b it goes 1, 1,
    // 2 and the result is true. One line can satisfy one wanted entry only, so an entry listed
    // twice has to occur twice. An empty wanted list is true for any lines.
    size_t next = 0;
    for (const std::string &line : lines)
        if (next < wanted.size() && line == wanted[next])
            next++;
    return next == wanted.size();
}

// The same text follows from a JVM that refuses an option, from a script with "create -1" and from
// an adapter that finds no JDK. Tests that need to tell these apart also look at the record or the
// printed output.
const char kJvmCreationFailed[] = "An error occured while creating the JVM, return code is -1";

// One way for JVM creation to fail. The log field is the complete log expected, so an additional
// line fails the row too, while printed need only occur somewhere in the output.
struct NoJvmRow {
    const char *name;
    Jvm jvm;
    const char *script;
    std::vector<std::string> log;
    const char *printed; /* what the JVM printed, or null */
};

TEST(Nvela, WithoutAUsableJvmItLogsWhyAndEndsWell)
{
    const NoJvmRow rows[] = {
        {"no jvm.dll", Jvm::none, "", {"Unable to load JVM library", kJvmNotValid}, nullptr},
        {"no creation entry", Jvm::withoutEntry, "", {"Unable to find CreateJavaVM Proc address", kJvmNotValid}, nullptr},
        {"creation fails", Jvm::scripted, "create -3\n",
         {"An error occured while creating the JVM, return code is -3", kJvmNotValid}, nullptr},
        {"a stock JDK's JVM without the adapter", Jvm::scripted, "stock\n", {kJvmCreationFailed, kJvmNotValid},
         "Unrecognized option: -Xrs:all"},
    };
    for (const NoJvmRow &row : rows) {
        Host host(row.jvm);
        host.script(row.script);
        // A JVM that cannot be used is reported in the log and not through the exit status, which
        // stays 0. Compare the missing options file below, which ends the task with -1.
        EXPECT_EQ(host.run({"-profile", "default"}), 0) << row.name;
        EXPECT_EQ(host.log(), row.log) << row.name;
        if (row.printed) {
            EXPECT_NE(wintest::readFile(host.root / "out.txt").find(row.printed), std::string::npos) << row.name;
        }
    }
}

// The options file is checked before a JVM is created. Its relative name is resolved against the
// data directory, as the full path in the expected log line shows.
TEST(Nvela, MissingOptionsFileEndsTheTaskWithItsReportByteForByte)
{
    Host host(Jvm::scripted);
    host.config("VELA_JavaOptionsFile=missing.options\r\n");
    EXPECT_EQ(host.run({}), -1);
    char absent[128];
    // The error's wording is fetched from the runtime at test time, here for the log and below for
    // the final report, so the test holds nvela to the same text without spelling it out.
    HostErrorText(HOSTRT_ERR_FILE_NOT_FOUND, absent, sizeof absent);
    std::vector<std::string> log = host.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "Unable to verify the options file " + host.data + "\\missing.options: " + absent);
    char report[256];
    HostFinalErrorText(HOSTRT_ERR_FILE_NOT_FOUND, report, sizeof report);
    std::string output = wintest::readFile(host.root / "out.txt");
    // The report has to stand between one line end before it and two after it, each a carriage
    // return and a line feed. Output written in text mode would turn every line feed into another
    // pair and leave "\r\r\n", which the next check looks for.
    EXPECT_NE(output.find(std::string("\r\n") + report + "\r\n\r\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("\r\r\n"), std::string::npos) << "no text-mode line ends";
    EXPECT_TRUE(host.recorded("version").empty()) << "no JVM was created";
}

// Compares the full record, so a missing, added or moved option fails. The debug row shows that
// one setting both switches the flavour to fastvm and puts three options between the abort hook
// and -Xoptionsfile.
TEST(Nvela, JvmReceivesItsOptionsInOrder)
{
    char path[8192];
    DWORD n = GetEnvironmentVariableA("PATH", path, sizeof path);
    // GetEnvironmentVariableA returns 0 on failure and the size it needs when the buffer is too
    // small. Past this check n is the length of the text, and the expected library path below is
    // built with it.
    ASSERT_TRUE(n > 0 && n < sizeof path);
    struct Row {
        const char *name;
        const char *config;
        const char *flavour;
        std::vector<std::string> debug;
    } rows[] = {
        {"plain", "", "classic", {}},
        {"debug address", "VELA_DEBUGADDRESS=8000\r\n", "fastvm",
         {"option -Xdebug", "option -Xnoagent", "option -Xrunjdwp:transport=dt_socket,server=y,suspend=n,address=8000"}},
    };
    for (const Row &row : rows) {
        Host host(Jvm::scripted);
        // The scripted JVM records its arguments and then refuses creation, so the run ends
        // without a loop to stop and the record holds nothing after the options.
        host.script("create -1\n");
        wintest::writeFile(host.data + "\\jvm.options", "-Xcheck:jni\r\n");
        host.config(std::string("VELA_JavaOptionsFile=jvm.options\r\n") + row.config);
        EXPECT_EQ(host.run({"-profile", "default"}), 0) << row.name;
        const std::string &prog = host.prog;
        std::vector<std::string> expected{"library " + prog + "\\jvm\\bin\\" + row.flavour + "\\jvm.dll",
                                          "version 0x00010002",
                                          "ignoreUnrecognized 0",
                                          "option -Djava.class.path=" + prog + "\\osgi-vela\\launcher.jar",
                                          "option exit +hook",
                                          "option abort +hook"};
        expected.insert(expected.end(), row.debug.begin(), row.debug.end());
        for (const std::string &option :
             {"-Xoptionsfile=" + host.data + "\\jvm.options", std::string("-Xrs:all"), std::string("-Xdisablejavadump"),
              "-Djava.library.path=" + prog + "\\jvm\\bin;" + prog + ";" + std::string(path, n), std::string("-Xmx1024M"),
              std::string("-Xms64M"), "-Dquill.binary=" + prog, std::string("-Djava.compiler=jitc")})
            expected.push_back("option " + option);
        EXPECT_EQ(host.record(), expected) << row.name;
        EXPECT_EQ(host.log(), (std::vector<std::string>{"An error occured while creating the JVM, return code is -1",
                                                        kJvmNotValid}))
            << row.name;
    }
}

/* The option list nvela gives the JVM with an options file, in the host's dialect. */
std::vector<std::string> hostDialectOptions(const Host &host, const std::string &optionsFile)
{
    // Read as wide characters and narrowed to UTF-8, because the expected lines are UTF-8 whatever
    // the code page is. If PATH does not fit, the search path stays empty and the comparison
    // fails; the buffer is not read past its end.
    wchar_t path[8192];
    DWORD n = GetEnvironmentVariableW(L"PATH", path, sizeof path / sizeof path[0]);
    std::string searchPath = n < sizeof path / sizeof path[0] ? utf8::narrow(std::wstring_view(path, n)) : "";
    const std::string &prog = host.prog;
    // Callers rely on positions in this list: entries 3 to 5 are -Xoptionsfile, -Xrs:all and
    // -Xdisablejavadump, the ones the adapter replaces. An option added or moved here means
    // adjusting the offsets 3 and 6 in the adapter tests.
    return {"-Djava.class.path=" + prog + "\\osgi-vela\\launcher.jar",
            "exit +hook",
            "abort +hook",
            "-Xoptionsfile=" + optionsFile,
            "-Xrs:all",
            "-Xdisablejavadump",
            "-Djava.library.path=" + prog + "\\jvm\\bin;" + prog + ";" + searchPath,
            "-Xmx1024M",
            "-Xms64M",
            "-Dquill.binary=" + prog,
            "-Djava.compiler=jitc"};
}

/* The record's first lines: the library, the arguments' header, then each option. */
std::vector<std::string> creationRecord(const std::string &library, const std::vector<std::string> &options)
{
    // These three lines precede the options, so a list of eleven options gives fourteen expected
    // lines.
    std::vector<std::string> lines{"library " + library, "version 0x00010002", "ignoreUnrecognized 0"};
    for (const std::string &option : options)
        lines.push_back("option " + option);
    return lines;
}

std::vector<std::string> firstLines(const std::vector<std::string> &lines, size_t count)
{
    // The record of a started JVM goes on with its calls, which the creation check must leave out.
    // The count is limited to what is there, so a record that is too short shows up as a mismatch
    // and does not run past the end.
    return std::vector<std::string>(lines.begin(), lines.begin() + std::min(count, lines.size()));
}

/* Runs nvela until its loop runs, gives it the command "hello", then closes
 * it; false when it never started or did not end well. */
bool startAndClose(Host &host, const std::vector<std::string> &words)
{
    Child nvela(host.command(words), host.env(), host.root / "out.txt", host.data);
    // The wait is needed because the queue belongs to the container: a message put before it is up
    // would have nowhere to go. "hello" goes in ahead of "close", so it has been handed to Java by
    // the time the loop ends.
    if (!host.waitForLog(kStarted))
        return false;
    return putText("MQ$VELA", "hello") == 0 && putText("MQ$VELA", "close") == 0 && nvela.finish(30000) == 0;
}

/* A stock JDK refuses the host's dialect; through the adapter it gets what it
 * knows: the options file's lines in its place, -Xrs, no -Xdisablejavadump. */
TEST(Nvela, AdapterStartsAStockJdkWithTheTranslatedOptionsAndTheLoopRuns)
{
    Host host(Jvm::adapter);
    // "stock" makes the scripted JVM reject the host's own options as a JDK would, with
    // "Unrecognized option: -Xrs:all". A start therefore proves that the adapter translated them.
    host.script("stock\n");
    wintest::writeFile(host.data + "\\jvm.options", "# added by the admin\r\n-Xcheck:jni\r\n\r\n-Dsite=one\r\n");
    host.config("VELA_JavaOptionsFile=jvm.options\r\n");
    host.jdkSettings("", "# the JDK behind the adapter\r\nJAVA_HOME=" + host.jdk + "\r\n");
    ASSERT_TRUE(startAndClose(host, {"-profile", "default"})) << wintest::readFile(host.root / "out.txt");

    std::vector<std::string> options = hostDialectOptions(host, host.data + "\\jvm.options");
    // Options 0 to 2 pass unchanged, 3 to 5 become the two settings from the options file and a
    // plain -Xrs, and everything from 6 on follows unchanged. The comment and the blank line in
    // the file must not turn up as options.
    std::vector<std::string> translated(options.begin(), options.begin() + 3);
    translated.insert(translated.end(), {"-Xcheck:jni", "-Dsite=one", "-Xrs"});
    translated.insert(translated.end(), options.begin() + 6, options.end());
    std::vector<std::string> expected = creationRecord(host.jdk + "\\bin\\server\\jvm.dll", translated);
    EXPECT_EQ(firstLines(host.record(), expected.size()), expected);
    EXPECT_TRUE(inOrder(host.record(), {"call launchOSGIFramework", "call processCommand 5 [hello]", "call dispose"}))
        << joined(host.record());
    EXPECT_TRUE(inOrder(host.log(), {kStarted, kTerminatedVela}));
    // The adapter's own messages begin with "jvm:", so their absence means that it printed
    // nothing.
    EXPECT_EQ(wintest::readFile(host.root / "out.txt").find("jvm:"), std::string::npos) << "nothing said on success";
}

/* Where the adapter finds the JDK, and what it says when it finds none. */
TEST(Nvela, AdapterFindsTheJdkFromItsSettingsOrJavaHomeAndSaysWhatIsMissing)
{
    const struct Row {
        const char *name;
        const char *settingsFolder; /* null: no jdk.ini */
        std::string settings;       /* "@" stands for the JDK's folder */
        std::string javaHome;       /* "@" likewise; "" not set */
        const char *config;
        const char *flavour;     /* where the JDK's JVM was reached from */
        std::string printed;     /* "@P" stands for the program directory, "@R" for the test's folder */
    } rows[] = {
        {"JAVA_HOME", nullptr, "", "@", "", "classic", ""},
        {"jdk.ini beside, quoted, trailing separator", "classic", "java_home = \"@\\\"\r\n", "", "", "classic", ""},
        {"jdk.ini in jvm\\bin serves fastvm and wins over JAVA_HOME", "", "JAVA_HOME=@\r\n", "@\\absent",
         "VELA_DEBUGADDRESS=8000\r\n", "fastvm", ""},
        {"nothing names a JDK", nullptr, "", "", "", nullptr,
         "jvm: no JDK is named: neither \"@P\\jvm\\bin\\classic\\jdk.ini\" nor \"@P\\jvm\\bin\\jdk.ini\" exists and "
         "JAVA_HOME is not set"},
        {"JAVA_HOME without a JVM", nullptr, "", "@R\\nojdk", "", nullptr,
         "jvm: the JDK named by the environment's JAVA_HOME has no JVM library: \"@R\\nojdk\\bin\\server\\jvm.dll\" not "
         "found"},
        {"not a setting", "classic", "JDK=@\r\n", "@", "", nullptr,
         "jvm: @P\\jvm\\bin\\classic\\jdk.ini: \"JDK=@\" is not a setting"},
    };
    for (const Row &row : rows) {
        Host host(Jvm::adapter);
        // The order of the marks matters: "@P" and "@R" are replaced before "@", since otherwise
        // "@P\jvm" would become the JDK's folder followed by "P\jvm". Each search starts again at
        // the beginning of the text, so the paths filled in must not contain a mark themselves.
        auto fill = [&](std::string text) {
            for (auto [mark, value] : {std::pair<std::string, std::string>{"@P", host.prog}, {"@R", host.root.path()},
                                       {"@", host.jdk}})
                for (size_t at; (at = text.find(mark)) != std::string::npos;)
                    text.replace(at, mark.size(), value);
            return text;
        };
        // "create -1" ends the run once the JDK's JVM has been reached, so rows that find a JDK
        // and rows that find none end alike, without a loop to stop.
        host.script("stock\ncreate -1\n");
        host.config(row.config);
        // Null and "" differ here: null writes no jdk.ini at all, while "" writes one in jvm\bin.
        if (row.settingsFolder)
            host.jdkSettings(row.settingsFolder, fill(row.settings));
        host.javaHome = fill(row.javaHome);
        EXPECT_EQ(host.run({}), 0) << row.name;
        // The log is the same whether or not a JDK was found. What separates the rows is the
        // library line in the record and the adapter's message in the output.
        EXPECT_EQ(host.log(), (std::vector<std::string>{kJvmCreationFailed, kJvmNotValid})) << row.name;
        std::string output = wintest::readFile(host.root / "out.txt");
        std::vector<std::string> library = host.recorded("library");
        // A null flavour marks the rows in which no JDK may be reached. In the others the expected
        // path has a single separator before bin, also for the row whose quoted setting ends in
        // one.
        if (row.flavour) {
            EXPECT_EQ(library, std::vector<std::string>{"library " + host.jdk + "\\bin\\server\\jvm.dll"}) << row.name;
            EXPECT_EQ(output.find("jvm:"), std::string::npos) << row.name << ": " << output;
        } else {
            EXPECT_TRUE(library.empty()) << row.name;
            EXPECT_NE(output.find(fill(row.printed)), std::string::npos) << row.name << ": " << output;
        }
    }
}

/* Installed in a folder named beyond ASCII, the directories, the options file
 * given on the command line and the JDK's folder reach the Java side as they
 * are: with the JVM alone in UTF-8, and through the adapter in the ANSI code
 * page, in which a stock JDK reads them (é and ü fit the test's code page).
 * A character the code page lacks is refused with a reason by the adapter,
 * unless the code page is UTF-8. */
TEST(Nvela, ProgramAndDataDirectoriesBeyondAsciiReachJavaUnchanged)
{
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, the "e" of "es" would be read as part of \xa9.
    const std::string latin = "Donn\xc3\xa9" "es \xc3\xbc";
    // The third row depends on the machine. With UTF-8 as the ANSI code page the CJK character
    // fits and the container has to start; with any other, this test expects the refusal.
    const bool cjkFitsTheCodePage = GetACP() == CP_UTF8;
    const struct Row {
        Jvm jvm;
        std::string folder;
        bool starts;
    } rows[] = {{Jvm::scripted, kNonAscii, true}, {Jvm::adapter, latin, true}, {Jvm::adapter, kNonAscii, cjkFitsTheCodePage}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.folder);
        Host host(row.jvm, row.folder);
        // Only the adapter rows use the stock behaviour. The first row gives the host's options
        // straight to the scripted JVM, which has to accept them.
        host.script(row.jvm == Jvm::adapter ? "stock\n" : "");
        // The options file carries the folder's characters in its name and in its content, so the
        // command line and the text of the file are tested along with the directories.
        std::string options = host.data + "\\" + row.folder + ".options";
        wintest::writeFile(options, "-Dfrom.file=" + row.folder + "\r\n");
        host.jdkSettings("", "JAVA_HOME=" + host.jdk + "\r\n");
        if (!row.starts) {
            EXPECT_EQ(host.run({"-optionsFile", options}), 0);
            EXPECT_EQ(host.log(), (std::vector<std::string>{"An error occured while creating the JVM, return code is -6",
                                                            kJvmNotValid}));
            EXPECT_NE(wintest::readFile(host.root / "out.txt").find("cannot hold, and the JDK reads its options in that code page"),
                      std::string::npos)
                << wintest::readFile(host.root / "out.txt");
            // Without a recorded option the refusal came from the adapter, before the JDK's JVM
            // was given any arguments.
            EXPECT_TRUE(host.recorded("option").empty());
            continue;
        }
        ASSERT_TRUE(startAndClose(host, {"-optionsFile", options})) << wintest::readFile(host.root / "out.txt");

        std::vector<std::string> expected = hostDialectOptions(host, options);
        std::string library = host.prog + "\\jvm\\bin\\classic\\jvm.dll";
        if (row.jvm == Jvm::adapter) {
            // Three options, positions 3 to 5, are taken out and two put in their place. Only one
            // line comes from the options file in this test, so the expected list ends up one
            // entry shorter.
            expected.erase(expected.begin() + 3, expected.begin() + 6);
            expected.insert(expected.begin() + 3, {"-Dfrom.file=" + row.folder, "-Xrs"});
            library = host.jdk + "\\bin\\server\\jvm.dll";
        }
        expected = creationRecord(library, expected);
        EXPECT_EQ(firstLines(host.record(), expected.size()), expected);
        // The constructor's third field is empty because no -profile was given; with "-profile
        // default" the same line ends in "default".
        EXPECT_TRUE(inOrder(host.record(), {"call <init> " + host.prog + "|" + host.data + "|", "call processCommand 5 [hello]"}))
            << joined(host.record());
        EXPECT_TRUE(inOrder(host.log(), {kStarted, kTerminatedVela}));
    }
}

// Follows one container from start to end while two other processes write to its queue. Each step
// waits for its line in the record before the next begins, so "close" cannot overtake a message
// that is still to be checked.
TEST(Nvela, RunsItsLoopForwardsWordsTakesTheLibrariesMessagesAndEndsOnClose)
{
    Host host(Jvm::scripted);
    host.script("log profile loaded\n");
    Child nvela(host.command({"-profile", "default"}), host.env(), host.root / "out.txt", host.data);
    ASSERT_TRUE(host.waitForLog(kStarted)) << wintest::readFile(host.root / "out.txt");

    /* A second container for the same queue forwards its words and ends. */
    Child second(host.command({"show", "status"}), host.env("second.txt"), host.root / "out2.txt", host.data);
    EXPECT_EQ(second.finish(30000), 0);
    // Every word is followed by a blank, including the last: "show " has 5 characters and "status
    // " has 7, which makes the 12 reported.
    EXPECT_TRUE(host.waitForRecord("call processCommand 12 [show status ]"));

    /* A host process with both libraries reports an event and a note update. */
    std::string workerOut = host.root / "worker.txt";
    Child worker({windowsPath(WT_HELPER), "host", windowsPath(WT_HOSTPROG)}, {{"HOST_DATA_DIR", host.data}}, workerOut);
    EXPECT_EQ(worker.finish(30000), 0) << wintest::readFile(workerOut);
    // The outer brackets are the record's own, around a text of 13 characters, "[[event:69]];".
    EXPECT_TRUE(host.waitForRecord("call processCommand 13 [[[event:69]];]"));
    std::string hook = "[[dbhookevent:500]];memo,C:\\data\\sales.nsf,abc,0";
    EXPECT_TRUE(host.waitForRecord("call processCommand " + std::to_string(hook.size()) + " [" + hook + "]"));

    ASSERT_EQ(putText("MQ$VELA", "close"), 0);
    EXPECT_EQ(nvela.finish(30000), 0);

    // Read only after nvela has ended, so that the calls made during shutdown are in it.
    std::vector<std::string> record = host.record();
    EXPECT_TRUE(inOrder(record, {"natives OSGiProfile addInLogMessageText (Ljava/lang/String;)V",
                                 "call <init> " + host.prog + "|" + host.data + "|default", "call getMQName",
                                 "call launchOSGIFramework",
                                 "call loadClassFromBundle com.orka.vela com.orka.vela.task.ServerTaskManager",
                                 "call getMethod getInstance", "call invoke",
                                 "natives ServerTaskManager addInSecondsHaveElapsed (I)Z",
                                 "natives ServerTaskManager addInDayHasElapsed ()Z",
                                 "natives ServerTaskManager addInLogMessageText (Ljava/lang/String;)V",
                                 "call processCommand 12 [show status ]", "call dispose", "call stopOSGIFramework"}))
        << joined(record);
    EXPECT_TRUE(inOrder(record, {"call addinDispatch", "call dispose"})) << "one dispatch call per pass";
    // inOrder accepts further lines in between, so it would not notice a second dispose; that
    // takes this count.
    EXPECT_EQ(std::count(record.begin(), record.end(), "call dispose"), 1);
    // rfind with position 0 can match only at the start of a line, so this tests for a prefix. The
    // describe lines are where the failure tests find their Java exceptions; a normal run must
    // have none.
    for (const std::string &line : record)
        EXPECT_TRUE(line.rfind("jni-check", 0) != 0 && line.rfind("unexpected", 0) != 0 && line.rfind("describe", 0) != 0)
            << line;
    EXPECT_TRUE(inOrder(host.log(), {"profile loaded", kStarted, kTerminatedVela}));
    EXPECT_TRUE(inOrder(host.record("second.txt"), {"call getMQName"})) << "the second one asked its own profile";
}

// A quit request on the queue stops the loop without a "close" message, and the shutdown still has
// to go through dispose and the framework's stop.
TEST(Nvela, QuitRequestEndsTheLoop)
{
    Host host(Jvm::scripted);
    host.script("");
    Child nvela(host.command({}), host.env(), host.root / "out.txt", host.data);
    ASSERT_TRUE(host.waitForLog(kStarted)) << wintest::readFile(host.root / "out.txt");
    EXPECT_EQ(HostServerQueueRequestQuit("MQ$VELA"), 0);
    EXPECT_EQ(nvela.finish(30000), 0);
    EXPECT_TRUE(inOrder(host.record(), {"call invoke", "call dispose", "call stopOSGIFramework"}))
        << joined(host.record());
    EXPECT_EQ(host.log().back(), kTerminatedVela);
    HostHandle queue = 0;
    // The queue must be gone once the process has ended; opening it is the way to find out from
    // here.
    EXPECT_EQ(HostQueueOpen("MQ$VELA", 0, &queue), HOST_ERR_QUEUE_ABSENT) << "the container released its queue";
}

/* Starts a container, waits until it runs, puts the messages in order and waits for its end. */
long runWithMessages(Host &host, const std::vector<std::string> &words, const std::vector<std::string> &messages)
{
    // Returns -2000 when the container did not start and -3000 when a message could not be put, so
    // a failed comparison with 0 tells the stage. The messages should include one that ends the
    // loop, or finish waits out its 30 seconds.
    Child nvela(host.command(words), host.env(), host.root / "out.txt", host.data);
    if (!host.waitForLog(kStarted))
        return -2000;
    for (const std::string &message : messages)
        if (putText("MQ$VELA", message) != 0)
            return -3000;
    return nvela.finish(30000);
}

// The number in each recorded call counts UTF-16 units, not bytes: the text with é, € and the
// emoji comes to 9, the emoji counting as two. The word "timers", left over on the command line,
// arrives first, with its trailing blank.
TEST(Nvela, CommandTextsReachJavaAsDecodedAndStopWordsEndTheLoop)
{
    Host host(Jvm::scripted);
    host.script("log profile log line: caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n");
    const std::string fffd = "\xef\xbf\xbd";
    // Bytes that are not valid UTF-8 become one U+FFFD each, so the cut-off emoji after "x" gives
    // three and a length of 4. The text with a zero byte ends there and arrives as "a". A leading
    // blank or an additional letter keeps a word from being a command, and "after" must not arrive
    // because "EXIT \t" has already ended the loop.
    EXPECT_EQ(runWithMessages(host, {"-profile", "default", "timers"},
                              {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\x80\x80" "A", std::string("a\0b", 3),
                               "x\xf0\x9f\x98", "\xc0\x80\xed\xa0\x80", "ShowProfile", "SHOWPROFILE", "showprofile \t ",
                               " showprofile", "showprofiles", "closed", " close", "exits", "EXIT \t", "after"}),
              0);
    // The complete list is compared, which also proves that the showprofile variants and the final
    // EXIT were not forwarded to Java.
    EXPECT_EQ(host.recorded("call processCommand"),
              (std::vector<std::string>{"call processCommand 7 [timers ]", "call processCommand 9 [caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80]",
                                        "call processCommand 3 [" + fffd + fffd + "A]", "call processCommand 1 [a]",
                                        "call processCommand 4 [x" + fffd + fffd + fffd + "]",
                                        "call processCommand 5 [" + fffd + fffd + fffd + fffd + fffd + "]",
                                        "call processCommand 12 [ showprofile]", "call processCommand 12 [showprofiles]",
                                        "call processCommand 6 [closed]", "call processCommand 6 [ close]",
                                        "call processCommand 5 [exits]"}))
        << joined(host.record());
    EXPECT_EQ(host.recorded("call showProfileDescription").size(), 3u) << "any case, trailing blanks ignored";
    EXPECT_TRUE(inOrder(host.log(), {"profile log line: caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", kStarted, kTerminatedVela}));
}

// Three degrees of damage: without the launcher class the container ends by itself before its
// loop, without the launch method it loops but drops commands, and without dispose it works until
// the shutdown.
TEST(Nvela, MissingPartsOfTheLauncherAndTaskManager)
{
    {
        Host host(Jvm::scripted);
        host.script("missing-class com/orka/vela/launcher/OSGILauncher\n");
        EXPECT_EQ(host.run({}), 0);
        // The closing line already names the profile, since the queue name was obtained before the
        // launcher was looked for, yet there is no started line in front of it.
        EXPECT_EQ(host.log(), (std::vector<std::string>{
                                  "Unable to access OSGILauncher class, make sure the launcher.jar is in osgi-vela directory",
                                  kTerminatedVela}))
            << "never started";
        EXPECT_EQ(host.recorded("describe"),
                  std::vector<std::string>{"describe java.lang.NoClassDefFoundError: com/orka/vela/launcher/OSGILauncher"});
    }
    {
        Host host(Jvm::scripted);
        host.script("missing-method launchOSGIFramework\n");
        // "close" still ends the loop although there is no framework to pass commands to.
        // "dropped" must not be forwarded, and dispose is not called for something that was not
        // launched.
        EXPECT_EQ(runWithMessages(host, {}, {"dropped", "close"}), 0);
        std::vector<std::string> log = host.log();
        EXPECT_NE(std::find(log.begin(), log.end(), "Unable to access static method launchOSGIFramework"), log.end());
        EXPECT_TRUE(host.recorded("call processCommand").empty() && host.recorded("call dispose").empty());
    }
    {
        Host host(Jvm::scripted);
        host.script("missing-method dispose\n");
        EXPECT_EQ(runWithMessages(host, {}, {"close"}), 0);
        // When dispose cannot be found, the stop of the framework is skipped with it, but the exit
        // status is still 0.
        EXPECT_TRUE(host.recorded("call dispose").empty() && host.recorded("call stopOSGIFramework").empty())
            << "neither dispose nor the framework stop";
        EXPECT_EQ(host.recorded("describe"), std::vector<std::string>{"describe java.lang.NoSuchMethodError: dispose"});
    }
}

TEST(Nvela, LongQueueNameIsCutAndASecondInstancesCloseEndsTheFirst)
{
    Host host(Jvm::scripted);
    // Repeating digits make the cut visible: a name of 254 characters ends in 3, one of 252 ends
    // in 1. With 300 characters the text is longer than both limits.
    std::string digits;
    for (int i = 0; i < 300; i++)
        digits.push_back((char)('0' + i % 10));
    host.script("queue " + digits + "\n");
    Child first(host.command({}), host.env(), host.root / "out.txt", host.data);
    // Two limits apply to one name: the log shows its first 254 bytes, while the queue name has
    // 252 of them after "MQ$", 255 bytes in all.
    std::string name = digits.substr(0, 254);
    ASSERT_TRUE(host.waitForLog("Marlin OSGi Tasklet Container started ( profile " + name + " )"));
    std::string queue = "MQ$" + digits.substr(0, 252);
    HostHandle handle = 0;
    ASSERT_EQ(HostQueueOpen(queue.c_str(), 0, &handle), 0) << "MQ$ and the name's first 252 bytes";
    HostQueueClose(handle, 0);

    /* The second instance's profile names the same queue: its one word is "close ". */
    Child second(host.command({"close"}), host.env("second.txt"), host.root / "out2.txt", host.data);
    // The second instance forwards "close " with the blank added after each word. Trailing blanks
    // are ignored, so the first takes it as its stop word and not as a command for Java.
    EXPECT_EQ(second.finish(30000), 0);
    EXPECT_EQ(first.finish(30000), 0) << "\"close \" from a second instance ended the first";
    EXPECT_TRUE(host.recorded("call processCommand").empty());
    EXPECT_EQ(host.recorded("call dispose").size(), 1u);
    EXPECT_EQ(host.log().back(), "Marlin OSGi Tasklet Container terminated ( profile " + name + " )");
}

/* The bridge's failures before the loop: each ends the container with its lines. */
TEST(Nvela, BridgeFailuresBeforeTheLoop)
{
    // Up to the constructor a failure ends with the plain terminated line. Once getMQName fails,
    // the last line is "Error accessing the task executable" instead. A null described means that
    // no Java exception was involved, as when the queue line gives no name.
    const struct Row {
        const char *script;
        std::vector<std::string> log;
        const char *described;
    } rows[] = {
        {"missing-class com/orka/vela/launcher/OSGiProfile\n",
         {"Unable to access OSGiProfile class, make sure the launcher.jar is in osgi-vela directory", kTerminated},
         "java.lang.NoClassDefFoundError: com/orka/vela/launcher/OSGiProfile"},
        {"natives-fail OSGiProfile\n", {"Unable to register native methods in OSGiProfile class", kTerminated},
         "java.lang.NoSuchMethodError: natives of OSGiProfile"},
        {"missing-method <init>\n",
         {"Unable to find constructor method in OSGiProfile class, make sure you have the latest version of launcher.jar in "
          "vela directory",
          kTerminated},
         "java.lang.NoSuchMethodError: <init>"},
        {"throws <init> this profile cannot be loaded\n",
         {"Unable to load the specified profile. Make sure the path is correct", kTerminated},
         "java.lang.IllegalStateException: this profile cannot be loaded"},
        {"queue\n",
         {"Unable to access getMQName method from OSGiProfile class, make sure launcher.jar is up-to-date in osgi-vela "
          "directory",
          "Error accessing the task executable"},
         nullptr},
        {"throws getMQName no queue name today\n",
         {"Unable to access getMQName method from OSGiProfile class, make sure launcher.jar is up-to-date in osgi-vela "
          "directory",
          "Error accessing the task executable"},
         "java.lang.IllegalStateException: no queue name today"},
    };
    // Every row ends before the loop starts, so the run stops by itself, again with status 0. Both
    // the log and the described exceptions are compared in full.
    for (const Row &row : rows) {
        Host host(Jvm::scripted);
        host.script(row.script);
        EXPECT_EQ(host.run({"-profile", "default"}), 0) << row.script;
        EXPECT_EQ(host.log(), row.log) << row.script;
        std::vector<std::string> described = host.recorded("describe");
        if (row.described)
            EXPECT_EQ(described, std::vector<std::string>{std::string("describe ") + row.described}) << row.script;
        else
            EXPECT_TRUE(described.empty()) << row.script;
        EXPECT_TRUE(host.recorded("jni-check").empty()) << row.script;
    }
}

/* The bridge's failures in the loop: the task service is missing or ends it. */
TEST(Nvela, BridgeFailuresOfTheTaskService)
{
    {
        // An exception from the dispatch call ends the loop in that same pass, with no second call
        // and no "close" needed. The shutdown still runs in full, after the exception has been
        // described.
        Host host(Jvm::scripted);
        host.script("throws addinDispatch dispatch fails\n");
        EXPECT_EQ(host.run({}), 0) << "the loop ends in the pass that threw";
        EXPECT_EQ(host.recorded("call addinDispatch").size(), 1u);
        EXPECT_TRUE(inOrder(host.record(), {"call addinDispatch", "describe java.lang.IllegalStateException: dispatch fails",
                                            "call dispose", "call stopOSGIFramework"}));
        EXPECT_TRUE(inOrder(host.log(), {kStarted, kTerminatedVela}));
    }
    // Both scripts leave the container without a usable task service. It starts and loops all the
    // same, drops commands and makes no dispatch calls, so it has to be ended with "close".
    for (const char *script : {"returns-null launchOSGIFramework\n", "natives-fail ServerTaskManager\n"}) {
        Host host(Jvm::scripted);
        host.script(script);
        Child nvela(host.command({}), host.env(), host.root / "out.txt", host.data);
        ASSERT_TRUE(host.waitForLog(kStarted)) << script;
        ASSERT_EQ(putText("MQ$VELA", "dropped"), 0);
        ASSERT_EQ(putText("MQ$VELA", "close"), 0);
        EXPECT_EQ(nvela.finish(30000), 0) << script;
        EXPECT_TRUE(host.recorded("call processCommand").empty()) << script << ": commands dropped";
        EXPECT_TRUE(host.recorded("call addinDispatch").empty()) << script;
        EXPECT_EQ(host.log().back(), kTerminatedVela) << script;
    }
}

}  // namespace
