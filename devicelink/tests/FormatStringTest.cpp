/*
 * Tests FormatString, a printf-style formatter that returns std::string. Output lengths on either
 * side of 256 and 512 exercise the second attempt at the exact size, arguments must still be
 * usable for that attempt, and a conversion error must give empty text.
 */
#include "Utility.h"

#include <gtest/gtest.h>

#include <clocale>

TEST(FormatString, FitsOrRetriesWithTheExactSize)
{
    for (size_t len : {0u, 1u, 255u, 256u, 257u, 511u, 512u, 5000u}) {
        const std::string text(len, 'x');
        EXPECT_EQ(FormatString("%s", text.c_str()), text) << len;
    }
    EXPECT_EQ(FormatString("%02X-%06u-%04X", 1, 123456u, 0x12AB), "01-123456-12AB");
}

TEST(FormatString, ArgumentsSurviveARetry)
{
    const std::string head(300, 'a');
    EXPECT_EQ(FormatString("%s|%d|%s", head.c_str(), 42, "tail"), head + "|42|tail");
}

TEST(FormatString, EncodingErrorGivesEmptyText)
{
    const char* saved = std::setlocale(LC_CTYPE, nullptr);
    const std::string previous = saved ? saved : "C";
    std::setlocale(LC_CTYPE, "C");
    // In the C locale a lone surrogate cannot be converted to multibyte text, so %ls fails.
    const wchar_t unencodable[] = {wchar_t(0xD800), 0};
    EXPECT_EQ(FormatString("%ls", unencodable), "");
    std::setlocale(LC_CTYPE, previous.c_str());
}
