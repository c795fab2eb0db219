/*
 * Checks the WiFi configuration helpers from outside: hex text decoded two characters to a byte,
 * which text counts as a WEP key, the device name taken from the serial text, and the record fill.
 * The byte tests prefill their buffers so that bytes the code did not write stay visible.
 */
#include "WiFiConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Decoded(const char* text)
{
    // Prefilled with 0xEE so untouched bytes show: ten characters decode to five bytes and leave
    // nine 0xEE, so any write past what the text covers fails the comparison.
    Bytes out(14, 0xEE);
    DecodeWepKey(text, out.data());
    return out;
}

TEST(WepKey, EachPairGivesOneByteWithTheFirstCharacterHigh)
{
    EXPECT_EQ(Decoded("0123456789"), Bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                            0xEE, 0xEE}));
    EXPECT_EQ(Decoded("abcdefABCDEF0f"), Bytes({0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0x0F, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                                0xEE, 0xEE}));
    EXPECT_EQ(Decoded("F0a"), Bytes({0xF0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                     0xEE}))
        << "an odd last character is left alone";
}

TEST(WepKey, OnlyTenOrTwentySixHexadecimalDigitsAreAKey)
{
    // The cases sit one character on each side of 10 and 26, and add non-hex characters, a space
    // and a "0x" prefix inside a correct length.
    const struct {
        const char* text;
        bool key;
    } cases[] = {
        {"0123456789", true},
        {"abcdefABCD", true},
        {"0123456789abcdefABCDEF0123", true},
        {"", false},
        {"012345678", false},
        {"0123456789A", false},
        {"0123456789AB", false},
        {"0123456789abcdefABCDEF012", false},
        {"012345678G", false},
        {"012345678g", false},
        {"01234 6789", false},
        {"0x23456789", false},
        {"0123456789abcdefABCDEF012:", false},
        {"\xc3\xa9\x32\x33\x34\x35\x36\x37\x38\x39", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWepKeyText(c.text), c.key) << c.text;
}

TEST(WiFiDeviceName, TakesCharactersFiveToEightOfTheSerialText)
{
    // The characters at indices 5 to 8 follow "QV734_": "07-123456-ABCD" gives "3456", and a text
    // of five characters or fewer gives the prefix alone.
    const struct {
        const char* serial;
        const char* name;
    } cases[] = {
        {"07-123456-ABCD", "QV734_3456"}, {"01-000001-0000", "QV734_0001"}, {"07-1234", "QV734_34"},
        {"07-12345", "QV734_345"},        {"07-123", "QV734_3"},            {"07-12", "QV734_"},
        {"", "QV734_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WiFiDeviceName(c.serial), c.name) << c.serial;
}

TEST(WiFiConfigRecordFill, AShortSerialGivesTheDeviceNameWhatItHas)
{
    CWiFiConfigRecord record;
    ASSERT_TRUE(FillWiFiConfigRecord(record, "net", "pw", 0, "07-1234"));
    // The name field is 16 bytes at offset 125: the eight characters made from "07-1234", then
    // zero padding.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes + 125), 16), std::string("QV734_34", 8) + std::string(8, '\0'));
}

TEST(WiFiConfigRecordFill, AnInvalidWepKeyLeavesTheRecordEmpty)
{
    CWiFiConfigRecord record;
    std::fill(std::begin(record.bytes), std::end(record.bytes), 0xAA);
    EXPECT_FALSE(FillWiFiConfigRecord(record, "net", "0123456789AB", 1, "07-123456-ABCD"));
    // Twelve digits are no key by the rule above; the 0xAA fill shows that a failed fill zeroes
    // the first 141 bytes rather than leaving them as they were.
    EXPECT_EQ(Bytes(record.bytes, record.bytes + 141), Bytes(141, 0));
}

} // namespace
