/*
 * text_test.cpp - UTF-16 translation and the texts of statuses.
 */
#include "test_support.h"

namespace {

// Runs HostTranslate over a table of UTF-16 texts and output sizes, comparing the bytes, the count
// and the untouched rest of the buffer. Lone surrogates become U+FFFD, and a character that does
// not fit whole ends the output. The status test wants a text for every error number, then fixes
// some exact wordings and the cut in a small buffer.
TEST(Translate, Utf16BecomesUtf8WholeCharactersOnly)
{
    struct Case {
        std::u16string text;
        uint32_t size;
        std::string expected;
    } cases[] = {
        {u"plain", 64, "plain"},
        {u"caf\u00e9 \u20ac", 64, "caf\xc3\xa9 \xe2\x82\xac"},
        {u"\U0001F600!", 64, "\xf0\x9f\x98\x80!"},                 /* a pair: one 4-byte sequence */
        {std::u16string(1, (char16_t)0xD800) + u"x", 64, "\xef\xbf\xbdx"}, /* lone high surrogate */
        {std::u16string(u"x") + std::u16string(1, (char16_t)0xDC00), 64, "x\xef\xbf\xbd"}, /* lone low surrogate */
        {std::u16string(1, (char16_t)0xD83D), 64, "\xef\xbf\xbd"},  /* high surrogate at the end */
        {u"ab\u00e9", 3, "ab"},                                     /* 2-byte character does not fit */
        {u"a\U0001F600", 4, "a"},                                   /* 4-byte character does not fit */
        {u"a\U0001F600", 5, "a\xf0\x9f\x98\x80"},
        {u"\u20ac", 2, ""},
        {u"", 8, ""},
        {u"abc", 0, ""},
    };
    for (const Case &c : cases) {
        char buffer[64];
        memset(buffer, '#', sizeof buffer);
        // The input length is in bytes, two per unit. The result has no terminator, so it is read
        // by its count, and even the byte right after it must keep its '#'.
        uint32_t n = HostTranslate(reinterpret_cast<const uint16_t *>(c.text.data()), (uint32_t)(c.text.size() * 2), buffer, c.size);
        EXPECT_EQ(std::string(buffer, n), c.expected) << "size " << c.size;
        EXPECT_LE(n, c.size);
        for (size_t i = n; i < sizeof buffer; i++)
            ASSERT_EQ(buffer[i], '#') << "byte written past the result at " << i;
    }
}

TEST(Translate, ByteLengthCountsHalfUnits)
{
    const std::u16string text = u"abcd";
    char buffer[8];
    // Five bytes are two whole units and a half; the half is ignored and "ab" comes out.
    EXPECT_EQ(HostTranslate(reinterpret_cast<const uint16_t *>(text.data()), 5, buffer, sizeof buffer), 2u);
}

TEST(ErrorText, EveryStatusHasAText)
{
    for (unsigned number = 1; number <= HOST_ERROR_MASK; number++) {
        char buffer[256];
        uint16_t n = HostErrorText((HostStatus)number, buffer, 255);
        ASSERT_GT(n, 0u) << number;
        ASSERT_EQ(n, strlen(buffer));
        ASSERT_GT(HostFinalErrorText((HostStatus)number, buffer, 255), 0u) << number;
    }
    char buffer[256];
    // The flag bit added to the status does not change its text.
    HostErrorText(HOST_ERR_QUEUE_EXISTS | HOST_STATUS_NOPRINT, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "The message queue already exists");
    HostErrorText(HOSTRT_ERR_FILE_NOT_FOUND, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "File not found");
    // A number without a text of its own gets a general one that names it.
    HostErrorText(4000, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Host error 4000");
    HostFinalErrorText(HOST_ERR_QUEUE_FULL, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Task ended: The message queue is full; the message was dropped");

    char small[5];
    memset(small, '#', sizeof small);
    // The size of 4 includes the terminator: three characters and a zero fill bytes 0 to 3, so
    // byte 4 stays '#'.
    EXPECT_EQ(HostErrorText(HOST_ERR_QUEUE_EXISTS, small, 4), 3u);
    EXPECT_STREQ(small, "The");
    EXPECT_EQ(small[4], '#');
}

}  // namespace
