/*
 * Fixes the rules for splitting command lines into words, for taking the rest of a line unsplit,
 * and for reading integers within a range.
 */
#include "platform/hostserver/words.h"

#include <gtest/gtest.h>

using namespace hostserver;

TEST(SplitWords, TableOfLines)
{
    // Quotes may open in the middle of a word, and t:"" still yields the word t:. A # starts a
    // comment only at the beginning of a line.
    struct Case {
        const char *line;
        std::vector<std::string> words;
    } cases[] = {
        {"raise 64 db:sales 7 -1 0", {"raise", "64", "db:sales", "7", "-1", "0"}},
        {"  tell\tnvela   showprofile \r\n", {"tell", "nvela", "showprofile"}},
        {"raise 4 t:\"show tasks\"", {"raise", "4", "t:show tasks"}},
        {"def item x 1 From \"a \\\"b\\\" \\\\ c\"", {"def", "item", "x", "1", "From", "a \"b\" \\ c"}},
        {"raise 4 t:\"\"", {"raise", "4", "t:"}},
        {"# a comment line", {}},
        {"echo a#b", {"echo", "a#b"}},
        {"", {}},
    };
    for (const auto &c : cases) {
        Words w = SplitWords(c.line);
        EXPECT_TRUE(w.error.empty()) << c.line;
        EXPECT_EQ(w.words, c.words) << c.line;
    }
}

TEST(SplitWords, UnterminatedQuoteIsAnErrorWithNoWords)
{
    Words w = SplitWords("raise 4 t:\"open");
    EXPECT_FALSE(w.error.empty());
    // The words before the open quote are dropped too, so a caller cannot run half a command.
    EXPECT_TRUE(w.words.empty());
}

TEST(RestAfterWords, KeepsTheTextAsTyped)
{
    // Skipping two words keeps the three spaces inside the rest but drops the line end.
    EXPECT_EQ(RestAfterWords("tell nvela  show   profile\n", 2), "show   profile");
    EXPECT_EQ(RestAfterWords("load nvela -profile VELA", 1), "nvela -profile VELA");
    EXPECT_EQ(RestAfterWords("quit", 1), "");
}

TEST(ParseInteger, RangesAndForms)
{
    long long v = 0;
    EXPECT_TRUE(ParseInteger("-1", -10, 10, &v));
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(ParseInteger("0xFFFF", 0, 65535, &v));
    EXPECT_EQ(v, 65535);
    // One past the upper limit; the limit itself is accepted above.
    EXPECT_FALSE(ParseInteger("65536", 0, 65535, &v));
    EXPECT_FALSE(ParseInteger("12x", 0, 100, &v));
    EXPECT_FALSE(ParseInteger("", 0, 100, &v));
    EXPECT_FALSE(ParseInteger("0x", 0, 100, &v));
}
