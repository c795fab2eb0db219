/*
 * Checks the kzrutil exceptions: each is caught through CKZRObject, std::exception or Throwable
 * and must report its own class name and code, with -1 when no code is given. what() holds the
 * message as UTF-8, and getMessage decodes it to wide text, turning each byte that is not valid
 * UTF-8 into 0xFF00 plus that byte. Copies must own their text, and other CKZRObject subclasses
 * must keep the base class name.
 */
#include "ByteBuffer.h"
#include "Exceptions.h"
#include "HidPort.h"
#include "UdpPort.h"
#include "Xfer.h"

#include <gtest/gtest.h>
#include <wx/string.h>

using kzrutil::Exception;
using kzrutil::IOException;
using kzrutil::Throwable;

TEST(Exceptions, ClassNamesCodesAndCatchSites)
{
    try {
        // An IOException caught as its CKZRObject base must still name its most derived class.
        throw IOException("Null handle");
    } catch (kzrutil::CKZRObject& e) {
        EXPECT_STREQ(e.getClassName(), "IOException");
    }
    try {
        throw IOException("x", 0x11223344);
    } catch (std::exception& e) {
        EXPECT_STREQ(e.what(), "x");
    }
    try {
        throw Exception("y");
    } catch (Throwable& e) {
        EXPECT_STREQ(e.getClassName(), "Exception");
        // Without a code argument, the code is -1.
        EXPECT_EQ(e.getCode(), -1);
    }
    Throwable t("z", 7);
    EXPECT_STREQ(t.getClassName(), "Throwable");
    EXPECT_EQ(t.getCode(), 7);
}

TEST(Exceptions, MessageKeepsNonAsciiTextAsUtf8)
{
    IOException e(wxString::FromUTF8("Gerät nicht gefunden"));
    // what() gives the UTF-8 bytes, so the ä appears as the two bytes C3 A4.
    EXPECT_STREQ(e.what(), "Ger\xC3\xA4t nicht gefunden");
    EXPECT_EQ(std::wstring(e.getMessage()), L"Ger\u00E4t nicht gefunden");
}

TEST(Exceptions, GetMessageDecodesUtf8OrFallsBackPerByte)
{
    // Each byte that is not part of a valid sequence maps to 0xFF00 | byte, e.g. 0x80 gives
    // 0xFF80. Truncated, overlong and surrogate sequences fall back byte by byte, while a valid
    // four-byte sequence gives a single code point.
    struct Case {
        const char* bytes;
        std::wstring wide;
    } cases[] = {
        {"plain", L"plain"},
        {"", L""},
        {"A\x80" "B", std::wstring{L'A', wchar_t(0xFF80), L'B'}},
        {"\xFF", std::wstring{wchar_t(0xFFFF)}},
        {"\xC3", std::wstring{wchar_t(0xFFC3)}},                         // truncated sequence
        {"\xC0\x80", std::wstring{wchar_t(0xFFC0), wchar_t(0xFF80)}},     // overlong
        {"\xED\xA0\x80", std::wstring{wchar_t(0xFFED), wchar_t(0xFFA0), wchar_t(0xFF80)}}, // surrogate
        {"x\xF0\x9F\x98\x80y", std::wstring{L'x', wchar_t(0x1F600), L'y'}}, // astral: one code point
    };
    for (const auto& c : cases) {
        Throwable t(c.bytes);
        EXPECT_EQ(std::wstring(t.getMessage()), c.wide) << c.bytes;
        // getMessage must give the same text when it is called again on the same object.
        EXPECT_EQ(std::wstring(t.getMessage()), c.wide) << "second call";
    }
}

TEST(Exceptions, CopiesAreDeep)
{
    Throwable a("first", 3);
    // getMessage runs before the copies, so they start from an object that has already produced
    // its wide message.
    a.getMessage();
    Throwable b(a);
    Throwable c("other");
    c = a;
    EXPECT_STREQ(b.what(), "first");
    // The different pointers show that b holds its own copy of the text rather than sharing a's.
    EXPECT_NE(b.what(), a.what());
    EXPECT_EQ(c.getCode(), 3);
    EXPECT_EQ(std::wstring(c.getMessage()), L"first");
}

TEST(KZRObject, OnlyTheExceptionsNameTheirClass)
{
    CByteBuffer buffer;
    CXfer xfer;
    CUdpPort udp;
    CHidPort hid;
    // Each object is reached through the base pointer and is expected to give the base name.
    for (const kzrutil::CKZRObject* object : {static_cast<const kzrutil::CKZRObject*>(&buffer),
                                              static_cast<const kzrutil::CKZRObject*>(&xfer),
                                              static_cast<const kzrutil::CKZRObject*>(&udp),
                                              static_cast<const kzrutil::CKZRObject*>(&hid)})
        EXPECT_STREQ(object->getClassName(), "CKZRObject");
}
