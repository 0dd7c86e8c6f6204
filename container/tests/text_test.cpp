// Stop words and "showprofile" match in any case and with trailing blanks,
// and nothing else does.
#include "container/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, CommandWordsIgnoreCaseAndTrailingBlanks)
{
    struct Row {
        std::string bytes;
        bool matches;
    };
    const Row rows[] = {
        {"close", true},      {"CLOSE ", true},    {"Close \t ", true}, {"closed", false},
        {" close", false},    {"close x", false},  {"clos", false},     {"", false},
        {"   ", false},       {"close\n", false},  {std::string("close\0", 6), false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(IsCommandWord(row.bytes.data(), row.bytes.size(), "close"), row.matches) << '"' << row.bytes << '"';
}

}  // namespace
