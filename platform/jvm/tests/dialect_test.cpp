// The host dialect's options as OpenJDK 17 receives them, without a JVM.
#include "platform/jvm/dialect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

int gHook;  // its address stands for the container's exit hook

// The separator the JDK of this system wants between library directories.
#ifdef _WIN32
#define JDK_PATHS(onWindows, onLinux) onWindows
#else
// Picks the expected text for the system the test is built on; only java.library.path needs it,
// since its separator is changed on Linux and kept on Windows.
#define JDK_PATHS(onWindows, onLinux) onLinux
#endif

struct Expected {
    std::string text;
    void *extraInfo;
};

// Returns whatever the list holds even when the translation fails, so that a test can check both
// the code and that nothing was left in the list.
std::vector<Expected> Translate(const std::vector<JavaVMOption> &in, jint *rc = nullptr)
{
    JvmOptionList out;
    jint result = TranslateJvmOptions(in.data(), static_cast<jint>(in.size()), out);
    if (rc != nullptr) *rc = result;
    std::vector<Expected> texts;
    for (const JvmOption &o : out) texts.push_back({o.text, o.extraInfo});
    return texts;
}

void ExpectList(const std::vector<Expected> &actual, const std::vector<Expected> &expected)
{
    // A differing size leaves this function at once, so the loop below never reads past the end of
    // the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].text, expected[i].text) << "entry " << i;
        EXPECT_EQ(actual[i].extraInfo, expected[i].extraInfo) << "entry " << i;
    }
}

JavaVMOption Opt(const char *text, void *extra = nullptr)
{
    // JNI declares the text as a plain char pointer, hence the cast. Nothing is copied: a text
    // built at run time must be kept in a variable until Translate returns.
    return {const_cast<char *>(text), extra};
}

// A directory of its own per test, for options files.
class OptionsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<unsigned> count{0};
        std::random_device random;
        // The random number keeps parallel test processes apart, the counter the tests within one
        // process.
        dir_ = ::testing::TempDir() + "jvm_dialect_" + std::to_string(random()) + "_" + std::to_string(++count);
        // Also fails when the directory already exists, so a test never works among another's
        // files.
        ASSERT_TRUE(std::filesystem::create_directory(dir_));
    }
    void TearDown() override
    {
        // The directory can be removed only when empty, so the files go first; those not made
        // through Write are not known here.
        for (const std::string &f : files_) std::remove(f.c_str());
        std::filesystem::remove(dir_);
    }
    std::string Write(const std::string &name, const std::string &content)
    {
        std::string path = dir_ + "/" + name;
        // Binary mode keeps "\n" and "\r\n" as the test wrote them on every system. The unnamed
        // stream is closed at the end of the statement, so the file is complete before its path is
        // used.
        std::ofstream(path, std::ios::binary) << content;
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

struct Row {
    const char *in;
    const char *out;  // null: dropped
};

TEST(JvmDialect, EachOptionOfTheContainerAsOpenJdkGetsIt)
{
    const Row rows[] = {
        {"-Xrs:all", "-Xrs"},
        {"-Xdisablejavadump", nullptr},
        {"-Djava.library.path=/p/jvm/bin;/p;/usr/bin:/bin",
         JDK_PATHS("-Djava.library.path=/p/jvm/bin;/p;/usr/bin:/bin", "-Djava.library.path=/p/jvm/bin:/p:/usr/bin:/bin")},
        {"-Djava.library.path=", "-Djava.library.path="},
        {"-Djava.class.path=/p/osgi-vela/launcher.jar", "-Djava.class.path=/p/osgi-vela/launcher.jar"},
        {"-Dquill.binary=a;b", "-Dquill.binary=a;b"},  // only the library path is a list
        {"-Djava.library.pathx=a;b", "-Djava.library.pathx=a;b"},
        {"-Xdebug", "-Xdebug"},
        {"-Xnoagent", "-Xnoagent"},
        {"-Xrunjdwp:transport=dt_socket,server=y,suspend=n,address=8000",
         "-Xrunjdwp:transport=dt_socket,server=y,suspend=n,address=8000"},
        {"-Xmx1024M", "-Xmx1024M"},
        {"-Xms64M", "-Xms64M"},
        {"-Djava.compiler=jitc", "-Djava.compiler=jitc"},
        {"-Xrs:allx", "-Xrs:allx"},  // unknown to both: OpenJDK rejects it
        {"-Xrs", "-Xrs"},
        {"-Xnosuchoption", "-Xnosuchoption"},
    };
    for (const Row &row : rows) {
        std::vector<Expected> expected;
        // A null out leaves the expected list empty, which is how a dropped option is checked.
        if (row.out != nullptr) expected.push_back({row.out, nullptr});
        SCOPED_TRACE(row.in);
        ExpectList(Translate({Opt(row.in)}), expected);
    }
}

TEST(JvmDialect, HooksKeepTheirExtraInfoAndTheOrderHolds)
{
    // Six entries go in and five come out: dropping the fourth must not shift a hook's extraInfo
    // to its neighbour.
    ExpectList(Translate({Opt("-Dfirst=1"), Opt("exit", &gHook), Opt("-Xdisablejavadump"), Opt("abort", &gHook),
                          Opt("-Xrs:all"), Opt("-Dlast=1")}),
               {{"-Dfirst=1", nullptr}, {"exit", &gHook}, {"abort", &gHook}, {"-Xrs", nullptr}, {"-Dlast=1", nullptr}});
}

TEST(JvmDialect, MissingTextsAndCountsAreRefused)
{
    jint rc = JNI_OK;
    // The first option is valid and already translated when the second fails, yet the list must
    // come back empty.
    EXPECT_TRUE(Translate({Opt("-Da=1"), Opt(nullptr)}, &rc).empty());
    EXPECT_EQ(rc, JNI_EINVAL);
    JvmOptionList out;
    EXPECT_EQ(TranslateJvmOptions(nullptr, 1, out), JNI_EINVAL);
    EXPECT_EQ(TranslateJvmOptions(nullptr, -1, out), JNI_EINVAL);
    // A null array is accepted only together with a count of 0.
    EXPECT_EQ(TranslateJvmOptions(nullptr, 0, out), JNI_OK);
    EXPECT_TRUE(out.empty());
}

TEST_F(OptionsFiles, LinesTakeThePlaceOfTheEntryTrimmedAndTranslated)
{
    std::string inner = Write("inner.txt", "-Dinner=1\n");
    // Covers what a line can be: comment, empty, blanks only, padded and ending in "\r\n",
    // indented comment, value with a space, changed or dropped option, another options file, and a
    // last line without a newline.
    std::string file = Write("opts.txt", "# comment\n\n   \n\t-Xcheck:jni  \r\n-Dx=y\n  # indented comment\n"
                                         "-Dspaced=a b\n-Xrs:all\n-Xdisablejavadump\n-Xoptionsfile=" +
                                             inner + "\n-Djava.library.path=a;b\n-Dno.newline=1");
    std::string entry = "-Xoptionsfile=" + file;
    // The file's options stand between -Dbefore and -Dafter, and those of the inner file stand
    // where its own line was.
    ExpectList(Translate({Opt("-Dbefore=1"), Opt(entry.c_str()), Opt("-Dafter=1")}),
               {{"-Dbefore=1", nullptr},
                {"-Xcheck:jni", nullptr},
                {"-Dx=y", nullptr},
                {"-Dspaced=a b", nullptr},
                {"-Xrs", nullptr},
                {"-Dinner=1", nullptr},
                {JDK_PATHS("-Djava.library.path=a;b", "-Djava.library.path=a:b"), nullptr},
                {"-Dno.newline=1", nullptr},
                {"-Dafter=1", nullptr}});
}

TEST_F(OptionsFiles, AnEmptyFileAddsNothingAndALongOneHasNoLimit)
{
    std::string empty = "-Xoptionsfile=" + Write("empty.txt", "\n# nothing\n");
    std::string many;
    // About 1.5 million bytes in all, far more than the 8192 that ReadOptionsFile reads at a time,
    // so many lines are split between two reads.
    for (int i = 0; i < 5000; ++i) many += "-Dp" + std::to_string(i) + "=" + std::string(300, 'v') + "\n";
    std::string big = "-Xoptionsfile=" + Write("big.txt", many);
    std::vector<Expected> out = Translate({Opt(empty.c_str()), Opt(big.c_str())});
    ASSERT_EQ(out.size(), 5000u);
    EXPECT_EQ(out[4999].text, "-Dp4999=" + std::string(300, 'v'));
}

TEST_F(OptionsFiles, UnreadableFilesFailTheWholeList)
{
    std::string missing = "-Xoptionsfile=" + dir_ + "/missing.txt";
    std::string directory = "-Xoptionsfile=" + dir_;
    // The good line ahead of the missing file must be discarded too, not just the failing one.
    std::string nestedMissing = "-Xoptionsfile=" + Write("nested.txt", "-Dok=1\n" + missing + "\n");
    std::string self = dir_ + "/self.txt";
    // A file that names itself must end in an error, not in endless nesting.
    Write("self.txt", "-Dloop=1\n-Xoptionsfile=" + self + "\n");
    std::string selfEntry = "-Xoptionsfile=" + self;
    // The last entry gives no file name at all.
    for (const std::string &entry : {missing, directory, nestedMissing, selfEntry, std::string("-Xoptionsfile=")}) {
        SCOPED_TRACE(entry);
        jint rc = JNI_OK;
        // The valid options before and after the failing entry must not appear in the result
        // either.
        EXPECT_TRUE(Translate({Opt("-Da=1"), Opt(entry.c_str()), Opt("-Db=1")}, &rc).empty());
        EXPECT_EQ(rc, JNI_EINVAL);
    }
}

}  // namespace
