/*
 * Tests CByteBuffer's bounds checks, append rules, error order and texts, and storage ownership
 * through copy, move and assignment.
 */
#include "ByteBuffer.h"
#include "Exceptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

std::string Bytes(const CByteBuffer& b)
{
    // A buffer without storage compares as empty rather than building a string from a null
    // pointer.
    return b.Data() ? std::string(reinterpret_cast<const char*>(b.Data()), b.Size()) : std::string();
}

template <typename F>
void ExpectError(F&& f, const char* text)
{
    try {
        f();
        FAIL() << "no exception, expected " << text;
    } catch (kzrutil::Exception& e) {
        EXPECT_STREQ(e.what(), text);
        EXPECT_EQ(e.getCode(), -1);
    }
}

} // namespace

TEST(ByteBuffer, AtChecksTheIndex)
{
    CByteBuffer b(std::string("abc"));
    EXPECT_EQ(*b.At(2), 'c');
    // Index 3 equals the size and is rejected; an empty buffer rejects even 0.
    ExpectError([&] { b.At(3); }, "buffer index out of range");
    CByteBuffer empty;
    ExpectError([&] { empty.At(0); }, "buffer index out of range");
}

TEST(ByteBuffer, AppendNothingChangesNothing)
{
    CByteBuffer b(std::string("ab"));
    unsigned char* before = b.Data();
    b.Append(nullptr, 5);
    b.Append(reinterpret_cast<const unsigned char*>("xyz"), 0);
    b.Append(b, 0); // zero bytes of itself is checked before the self test
    // The storage pointer is unchanged, so none of the three appends reallocated.
    EXPECT_EQ(b.Data(), before);
    EXPECT_EQ(Bytes(b), "ab");
}

TEST(ByteBuffer, AppendErrorsComeInOrderAndChangeNothing)
{
    CByteBuffer b(std::string("ab"));
    ExpectError([&] { b.Append(b, 1); }, "buffer cannot be appended to itself");

    CByteBuffer e1, e2; // two buffers without storage count as sharing it
    ExpectError([&] { e1.Append(e2, 1); }, "buffer cannot be appended to itself");

    CByteBuffer other(std::string("xyz"));
    // 4 exceeds the three bytes of other; the failure leaves both buffers as they were.
    ExpectError([&] { b.Append(other, 4); }, "invalid buffer length specified");
    EXPECT_EQ(Bytes(b), "ab");
    EXPECT_EQ(Bytes(other), "xyz");

    b.Append(other, 2);
    EXPECT_EQ(Bytes(b), "abxy");
    EXPECT_EQ(b.Size(), 4u);
}

TEST(ByteBuffer, AssignmentCopiesDeeply)
{
    CByteBuffer a(std::string("hello"));
    CByteBuffer b(std::string("x"));
    b = a;
    EXPECT_EQ(Bytes(b), "hello");
    // Distinct pointers show that the copy has its own storage.
    EXPECT_NE(a.Data(), b.Data());

    CByteBuffer& self = a;
    // Self-assignment keeps the contents.
    a = self;
    EXPECT_EQ(Bytes(a), "hello");

    // Assigning an empty buffer leaves no storage at all.
    a = CByteBuffer();
    EXPECT_EQ(a.Size(), 0u);
    EXPECT_EQ(a.Data(), nullptr);
}

TEST(ByteBuffer, CopiesAndMovesOwnTheirStorage)
{
    CByteBuffer a(std::string("packet"));
    CByteBuffer copy(a);
    EXPECT_NE(copy.Data(), a.Data());
    EXPECT_EQ(Bytes(copy), "packet");

    CByteBuffer moved(std::move(copy));
    EXPECT_EQ(Bytes(moved), "packet");
    EXPECT_EQ(copy.Size(), 0u); // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_EQ(copy.Data(), nullptr);

    // The size constructor gives four writable bytes.
    CByteBuffer sized(4);
    EXPECT_EQ(sized.Size(), 4u);
    std::memcpy(sized.Data(), "abcd", 4);
    EXPECT_EQ(Bytes(sized), "abcd");
}

TEST(ByteBuffer, RefusesToGrowPastItsCount)
{
    CByteBuffer b(std::string("ab"));
    const unsigned char byte = 0;
    // 2 + (2^32 - 2) = 2^32, one past what a 32-bit size holds.
    ExpectError([&] { b.Append(&byte, std::numeric_limits<uint32_t>::max() - 1); }, "buffer size overflow");
    EXPECT_EQ(Bytes(b), "ab");
}
