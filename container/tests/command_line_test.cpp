// ParseCommandLine and JoinCommandWords as tables of command lines.
#include "container/command_line.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A command line as the host hands it over, program word first.
struct Words {
    std::vector<std::string> words;
    // These point into the strings of words, so a copied Words would still refer to the original's
    // strings.
    std::vector<char *> argv;
    explicit Words(std::vector<std::string> w) : words(std::move(w))
    {
        // The program word goes in before the pointers are taken, since a later insertion could
        // move the strings and leave argv dangling.
        words.insert(words.begin(), "nvela");
        for (auto &word : words)
            argv.push_back(word.data());
        // The closing null matches what main receives; argc() counts words and so leaves it out.
        argv.push_back(nullptr);
    }
    int argc() const { return (int)words.size(); }
};

// The words leave out the program name, config holds the host settings during the parse, and the
// last four fields are the expected results.
struct ParseRow {
    const char *name;
    std::vector<std::string> words;
    std::map<std::string, std::string> config;
    const char *profileName;
    const char *optionFilePath;
    const char *debugAddress;
    const char *debugSuspend;
};

// These strings stand above the table because its rows keep c_str() pointers into them, and
// objects in one file are initialised in order.
const std::string kLong(300, 'p');
const std::string kLong256(256, 'p');
const std::string kAddress31 = "address=" + std::string(31, '9');

// The word after -profile is its value even when it starts with a dash. So "-profile
// -debugaddress=8000" gives that profile name and no debug address, and a VELA_DEBUGADDRESS of
// 9000 then fills the empty field as "address=9000".
const ParseRow kParseRows[] = {
    {"Nothing", {}, {}, "", "", "", ""},
    {"ProfileIgnoresCase", {"-PROFILE", "sales"}, {}, "sales", "", "", ""},
    {"OptionsFileIgnoresCase", {"-optionsfile", "jvm.options"}, {}, "", "jvm.options", "", ""},
    {"ProfileLastLeavesItEmpty", {"-profile"}, {}, "", "", "", ""},
    {"ProfileTakesADebugWord", {"-profile", "-debugaddress=8000"}, {}, "-debugaddress=8000", "", "", ""},
    {"ProfileTakesADebugWordButTheVariableCounts", {"-profile", "-debugaddress=8000"}, {{"VELA_DEBUGADDRESS", "9000"}},
     "-debugaddress=8000", "", "address=9000", ""},
    {"DebugWords", {"-debugaddress=8000", "-debugsuspend=y"}, {}, "", "", "address=8000", "suspend=y"},
    {"DebugPrefixKeepsItsCase", {"-DEBUGaddress=8000"}, {}, "", "", "", ""},
    {"DebugAloneOrOtherLetter", {"-debug", "-debugx=1", "-debugAddress=1"}, {}, "", "", "", ""},
    {"CommandLineWinsOverVariables",
     {"-debugaddress=8000", "-debugsuspend=n", "-optionsFile", "a.options"},
     {{"VELA_DEBUGADDRESS", "9000"}, {"VELA_DEBUGSUSPEND", "y"}, {"VELA_JavaOptionsFile", "b.options"}},
     "", "a.options", "address=8000", "suspend=n"},
    {"VariablesFillEmptyFields", {"show"},
     {{"vela_debugaddress", "9000"}, {"VELA_DEBUGSUSPEND", "y"}, {"VELA_JavaOptionsFile", "b.options"}},
     "", "b.options", "address=9000", "suspend=y"},
    {"OnlySuspendVariable", {}, {{"VELA_DEBUGSUSPEND", "y"}}, "", "", "", "suspend=y"},
    {"LaterOptionWins", {"-profile", "a", "-profile", "b"}, {}, "b", "", "", ""},
    {"LongProfileKeeps256Bytes", {"-profile", kLong}, {}, kLong256.c_str(), "", "", ""},
    {"LongVariableIsCutByTheReadLimit", {}, {{"VELA_DEBUGADDRESS", std::string(40, '9')}}, "", "", kAddress31.c_str(), ""},
};

class ParseTable : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseTable, FillsTheFourSettings)
{
    const ParseRow &row = GetParam();
    hostdouble::Host &h = containertest::FreshHost();
    h.config = row.config;
    Words w(row.words);
    ContainerContext context;
    // Without this fill, memory that happened to be zero could pass the null checks below.
    memset(&context, 0x5A, sizeof context);  // everything is cleared first
    ParseCommandLine(&context, w.argc(), w.argv.data());

    EXPECT_STREQ(context.profileName, row.profileName);
    EXPECT_STREQ(context.optionFilePath, row.optionFilePath);
    EXPECT_STREQ(context.debugAddress, row.debugAddress);
    EXPECT_STREQ(context.debugSuspend, row.debugSuspend);
    EXPECT_EQ(context.jvm, nullptr);
    EXPECT_EQ(context.env, nullptr);
    EXPECT_EQ(context.profile, nullptr);
    EXPECT_EQ(context.taskManager, nullptr);
    EXPECT_EQ(context.processCommandMethod, nullptr);
    EXPECT_EQ(context.createJavaVM, nullptr);
}

// The row name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(CommandLine, ParseTable, ::testing::ValuesIn(kParseRows),
                         [](const auto &info) { return std::string(info.param.name); });

struct JoinRow {
    const char *name;
    std::vector<std::string> words;
    std::string text;
};

const std::string kWord250(250, 'w');

// With room for 255 characters, 250 w's and a blank leave four: "abcdefgh" is cut to "abcd", and
// "more" finds no room. A word of exactly four gives the same text, as no room is left for its
// blank. Only -profile and -optionsfile take the next word with them; "-x quit" still yields "quit
// ".
const JoinRow kJoinRows[] = {
    {"NoWords", {}, ""},
    {"EachWordFollowedByABlank", {"show", "status"}, "show status "},
    {"OptionsAndTheirValuesPassedOver", {"-profile", "sales", "show", "-OPTIONSFILE", "x", "status"}, "show status "},
    {"ProfileOnly", {"-profile", "sales"}, ""},
    {"DashWordsPassedOverAlone", {"-debugaddress=1", "tell", "-x", "quit"}, "tell quit "},
    {"LongWordCutAt255", {kLong}, std::string(255, 'p')},
    {"WordCutAtTheRoomLeftEndsTheText", {kWord250, "abcdefgh", "more"}, kWord250 + " abcd"},
    {"WordFillingTheTextExactlyHasNoBlank", {kWord250, "abcd", "more"}, kWord250 + " abcd"},
};

class JoinTable : public ::testing::TestWithParam<JoinRow> {};

TEST_P(JoinTable, JoinsTheCommandWords)
{
    const JoinRow &row = GetParam();
    Words w(row.words);
    // The cut rows depend on this size: 255 characters and the terminator.
    char szText[256];
    // Filling with X makes a missing terminator show as extra characters in the comparison.
    memset(szText, 'X', sizeof szText);
    size_t length = JoinCommandWords(w.argc(), w.argv.data(), szText, sizeof szText);
    EXPECT_EQ(std::string(szText), row.text);
    // The returned length counts the trailing blank but not the terminator, and is 0 when no
    // command word remains.
    EXPECT_EQ(length, row.text.size());
}

INSTANTIATE_TEST_SUITE_P(CommandWords, JoinTable, ::testing::ValuesIn(kJoinRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
