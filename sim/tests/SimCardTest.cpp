/*
 * Drives SimCard, the simulated memory card behind a request channel, with requests built as the
 * host builds them, and checks both the reply frames and the files and directories that result.
 * Handle takes one request whose first byte is the operation and returns the reply frames. Each
 * reply starts with the operation number followed by an FResult byte, and a write reply adds the
 * count taken. Test hooks set presence, protection, capacity and write limits, or queue one-shot
 * faults that fail, silence, extend or replace the next reply to a given request kind.
 */
#include "SimCard.h"

#include <gtest/gtest.h>

#include <string>

using sim::FResult;
using sim::SimCard;
using Bytes = SimCard::Bytes;
using Frames = SimCard::Frames;
using Request = SimCard::Request;

namespace {

// Requests as the host builds them.
Bytes OpenRequest(uint8_t mode, const std::string& path)
{
    // The request has a fixed size and starts zeroed, so the byte after a shorter path is a NUL
    // that ends the name; a path longer than kPathSize is cut by the copy.
    Bytes request(SimCard::kOpenRequestSize, 0);
    request[0] = SimCard::kOpOpen;
    request[1] = mode;
    for (size_t i = 0; i < path.size() && i < SimCard::kPathSize; ++i)
        request[2 + i] = static_cast<uint8_t>(path[i]);
    return request;
}

Bytes MakeDir(const std::string& path)
{
    return OpenRequest(SimCard::kModeMakeDir, path);
}

Bytes OpenFile(const std::string& path)
{
    return OpenRequest(SimCard::kModeWrite, path);
}

Bytes WriteRequest(const Bytes& data)
{
    Bytes request{SimCard::kOpWrite};
    request.insert(request.end(), data.begin(), data.end());
    return request;
}

const Bytes kClose{SimCard::kOpClose};

Bytes Pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    return bytes;
}

Frames One(Bytes data)
{
    return Frames{std::move(data)};
}

uint8_t Result(FResult result)
{
    return static_cast<uint8_t>(result);
}

// Writes a whole file as the host does: directories top down, open, chunks
// of at most 250 bytes advanced by the count taken, close.
void WriteLikeHost(SimCard& card, const std::string& path, const Bytes& content)
{
    // Starts at 1 so a leading separator makes no empty directory: "a/b/c.txt" makes "a" then
    // "a/b", and "/5.bin" makes none. The replies are not checked, since a directory that already
    // exists also gets one.
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/' || path[i] == '\\')
            card.Handle(MakeDir(path.substr(0, i)));
    // An open reply is the operation byte 2 and result 0.
    ASSERT_EQ(One({2, 0}), card.Handle(OpenFile(path)));
    size_t offset = 0;
    while (offset < content.size()) {
        const size_t n = std::min<size_t>(250, content.size() - offset);
        const Frames reply = card.Handle(WriteRequest(Bytes(content.begin() + offset, content.begin() + offset + n)));
        ASSERT_EQ(1u, reply.size());
        ASSERT_EQ(3u, reply[0].size());
        ASSERT_EQ(0, reply[0][1]);
        // A write reply is {4, result, count}; a count of zero would never advance the loop, so it
        // fails the assertion here.
        ASSERT_GT(reply[0][2], 0);
        // Advanced by what the card took, not by what was offered.
        offset += reply[0][2];
    }
    ASSERT_EQ(One({3, 0}), card.Handle(kClose));
}

} // namespace

TEST(SimCard, StoresFilesWrittenThroughTheChannel)
{
    SimCard card;
    const Bytes content = Pattern(1234);
    WriteLikeHost(card, "a/b/c.txt", content);
    WriteLikeHost(card, "/5.bin", Pattern(600));
    // Names come back sorted and with a leading '/' whether or not the host gave one; directories
    // made on the way are listed separately.
    EXPECT_EQ((std::vector<std::string>{"/5.bin", "/a/b/c.txt"}), card.Files());
    EXPECT_EQ((std::vector<std::string>{"/a", "/a/b"}), card.Directories());
    EXPECT_EQ(content, card.FileContent("/a/b/c.txt"));
    EXPECT_EQ(content, card.FileContent("\\A\\B\\C.TXT")) << "FAT names ignore case";
    EXPECT_EQ(Pattern(600), card.FileContent("/5.bin"));
    EXPECT_FALSE(card.OpenFilePath());
    // 1834 bytes in use, exactly the sum of the two files' contents, so directories add nothing.
    EXPECT_EQ(1234u + 600u, card.UsedBytes());
}

TEST(SimCard, WritesTakeEverythingOfferedAndAppend)
{
    SimCard card;
    card.Handle(OpenFile("/5.bin"));
    EXPECT_EQ(One({4, 0, 250}), card.Handle(WriteRequest(Pattern(250))));
    // A write takes all the bytes offered, 251 here, one more than the host sends per chunk.
    EXPECT_EQ(One({4, 0, 251}), card.Handle(WriteRequest(Pattern(251)))) << "a full frame";
    // An empty write is accepted with count 0.
    EXPECT_EQ(One({4, 0, 0}), card.Handle(WriteRequest({})));
    EXPECT_EQ(501u, card.FileContent("/5.bin")->size());
    EXPECT_EQ(std::string("/5.bin"), card.OpenFilePath().value_or(""));

    card.Handle(kClose);
    // The name differs only in case, so this reopens the same file and empties it, and the listing
    // keeps the first spelling.
    card.Handle(OpenFile("/5.BIN"));
    card.Handle(WriteRequest({1, 2, 3}));
    EXPECT_EQ((Bytes{1, 2, 3}), card.FileContent("/5.bin")) << "opening again replaces the file";
    EXPECT_EQ(std::vector<std::string>{"/5.bin"}, card.Files());
}

TEST(SimCard, PathFieldIsCutAt55BytesOrTheFirstNul)
{
    SimCard card;
    const std::string longName(60, 'x');
    // Sixty characters are cut to 55, and lookups accept the name without a leading '/'.
    EXPECT_EQ(One({2, 0}), card.Handle(OpenFile(longName)));
    EXPECT_TRUE(card.FileExists(std::string(55, 'x')));

    Bytes request = OpenFile("/one");
    // "/one" fills bytes 2 to 5, so byte 6 is the NUL and byte 12 lies beyond it.
    request[2 + 10] = 'z'; // after the NUL: not part of the name
    card.Handle(request);
    EXPECT_TRUE(card.FileExists("/one"));
}

TEST(SimCard, OpenResultsFollowTheFileSystem)
{
    // The cases run in order on one card, so later ones depend on earlier ones: "/d" exists once
    // the first case made it, and "/f.txt" is seeded below.
    struct Case {
        const char* name;
        Bytes request;
        FResult result;
    } cases[] = {
        {"new directory", MakeDir("/d"), FResult::Ok},
        {"existing directory", MakeDir("/d/"), FResult::Exist},
        {"existing file as directory", MakeDir("/f.txt"), FResult::Exist},
        {"nested without parent", MakeDir("/x/y"), FResult::NoPath},
        {"root", MakeDir("/"), FResult::InvalidName},
        {"forbidden character", MakeDir("/a?b"), FResult::InvalidName},
        {"dot name", MakeDir("/d/.."), FResult::InvalidName},
        {"drive 0", MakeDir("0:/e"), FResult::Ok},
        {"other drive", MakeDir("1:/e"), FResult::InvalidDrive},
        {"file in directory", OpenFile("/d/g.bin"), FResult::Ok},
        {"file without directory", OpenFile("/nodir/g.bin"), FResult::NoPath},
        {"file below a file", OpenFile("/f.txt/g.bin"), FResult::NoPath},
        {"directory as file", OpenFile("/d"), FResult::Denied},
        {"empty name", OpenFile(""), FResult::InvalidName},
        {"unknown mode", OpenRequest(2, "/h.bin"), FResult::InvalidParameter},
        {"no mode byte", Bytes{2}, FResult::InvalidParameter},
    };
    SimCard card;
    card.AddFile("/f.txt", {1});
    for (const Case& c : cases)
        EXPECT_EQ(One({2, Result(c.result)}), card.Handle(c.request)) << c.name;
    // Only the two MakeDir cases that succeeded left directories, and "0:/e" is stored without its
    // drive prefix.
    EXPECT_EQ((std::vector<std::string>{"/d", "/e"}), card.Directories());
    EXPECT_EQ((std::vector<std::string>{"/d/g.bin", "/f.txt"}), card.Files());
}

TEST(SimCard, WriteAndCloseNeedAnOpenFile)
{
    SimCard card;
    // With no file open, a write is refused with InvalidObject and count 0, and so is a close.
    EXPECT_EQ(One({4, Result(FResult::InvalidObject), 0}), card.Handle(WriteRequest({1})));
    EXPECT_EQ(One({3, Result(FResult::InvalidObject)}), card.Handle(kClose));
    card.Handle(OpenFile("/a.bin"));
    EXPECT_EQ(One({3, 0}), card.Handle(kClose));
    EXPECT_EQ(One({3, Result(FResult::InvalidObject)}), card.Handle(kClose)) << "closed twice";

    card.Handle(OpenFile("/a.bin"));
    // A failed open also closes the file that was open before it.
    EXPECT_EQ(One({2, Result(FResult::NoPath)}), card.Handle(OpenFile("/no/b.bin")));
    EXPECT_EQ(One({4, Result(FResult::InvalidObject), 0}), card.Handle(WriteRequest({1})))
        << "a failed open leaves no file open";
}

TEST(SimCard, MissingOrProtectedCard)
{
    SimCard card;
    card.SetPresent(false);
    // With no card, every file request gets NotReady, while the version request still gets its
    // full six-byte reply.
    EXPECT_EQ(One({2, Result(FResult::NotReady)}), card.Handle(MakeDir("/d")));
    EXPECT_EQ(One({2, Result(FResult::NotReady)}), card.Handle(OpenFile("/f")));
    EXPECT_EQ(One({4, Result(FResult::NotReady), 0}), card.Handle(WriteRequest({1})));
    EXPECT_EQ(One({3, Result(FResult::NotReady)}), card.Handle(kClose));
    EXPECT_EQ(6u, card.Handle(Bytes{SimCard::kOpCbVersion})[0].size()) << "not a card request";

    card.SetPresent(true);
    card.SetWriteProtected(true);
    // Write protection refuses before anything is created.
    EXPECT_EQ(One({2, Result(FResult::WriteProtected)}), card.Handle(MakeDir("/d")));
    EXPECT_EQ(One({2, Result(FResult::WriteProtected)}), card.Handle(OpenFile("/f")));
    EXPECT_TRUE(card.Files().empty());
    EXPECT_TRUE(card.Directories().empty());
}

TEST(SimCard, ShortCounts)
{
    SimCard card;
    card.Handle(OpenFile("/5.bin"));
    // Caps each write's count at 100 until it is set back to 0, which removes the cap.
    card.SetWriteLimit(100);
    EXPECT_EQ(One({4, 0, 100}), card.Handle(WriteRequest(Pattern(250))));
    // Queued counts override the next writes one at a time, 10 then 0, ahead of the limit.
    card.QueueWriteCounts({10, 0});
    EXPECT_EQ(One({4, 0, 10}), card.Handle(WriteRequest(Pattern(250))));
    EXPECT_EQ(One({4, 0, 0}), card.Handle(WriteRequest(Pattern(250))));
    card.SetWriteLimit(0);
    EXPECT_EQ(One({4, 0, 250}), card.Handle(WriteRequest(Pattern(250))));
    Bytes expected = Pattern(100);
    const Bytes more = Pattern(10);
    expected.insert(expected.end(), more.begin(), more.end());
    const Bytes rest = Pattern(250);
    expected.insert(expected.end(), rest.begin(), rest.end());
    // Only the bytes taken are stored, each time from the start of the data offered: 100 + 10 + 0
    // + 250 = 360 bytes.
    EXPECT_EQ(expected, card.FileContent("/5.bin")) << "each write lands at the position";

    SimCard small;
    small.SetCapacity(300);
    small.Handle(OpenFile("/big"));
    EXPECT_EQ(One({4, 0, 250}), small.Handle(WriteRequest(Pattern(250))));
    // With 300 bytes of capacity the second write can take only 300 - 250 = 50.
    EXPECT_EQ(One({4, 0, 50}), small.Handle(WriteRequest(Pattern(250)))) << "a full card takes what fits";
    EXPECT_EQ(One({4, 0, 0}), small.Handle(WriteRequest(Pattern(250))));
    EXPECT_EQ(0u, small.FreeBytes());
}

TEST(SimCard, VersionAndInformationReplies)
{
    SimCard card;
    card.SetCodeBlockVersion(1, 0x0203, 0x0405);
    // Each 16-bit value goes low byte first: 0x0203 becomes 0x03, 0x02.
    EXPECT_EQ(One({5, 1, 0x03, 0x02, 0x05, 0x04}), card.Handle(Bytes{5}));
    card.SetExtraInfo({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // The information reply is the operation byte followed by the extra bytes as set.
    EXPECT_EQ(One({13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), card.Handle(Bytes{13}));
    EXPECT_EQ(One({0x63, Result(FResult::InvalidParameter)}), card.Handle(Bytes{0x63}))
        << "an operation the channel does not know";
    EXPECT_EQ(Frames{}, card.Handle(Bytes{})) << "a frame without data gets no answer";
    // All four requests are recorded in arrival order, the empty one included.
    EXPECT_EQ(4u, card.Requests().size());
    EXPECT_EQ(Bytes{13}, card.Requests()[1]);
}

TEST(SimCard, SdDetailsCarryTheCapacityInKib)
{
    SimCard card;
    card.SetCapacity(uint64_t(15) << 29); // 7.5 GiB: shown rounded as 8G
    const auto details = card.SdDetails();
    // Bytes 17 to 20 hold the capacity in KiB, low byte first: 15 << 29 bytes is 15 << 19 =
    // 7864320 KiB, or 0x00780000.
    const uint32_t kib = details[17] | details[18] << 8 | details[19] << 16 | uint32_t(details[20]) << 24;
    EXPECT_EQ(7864320u, kib);
    // Rounding to whole GiB: (7864320 + 524288) >> 20 = 8388608 >> 20 = 8.
    EXPECT_EQ(8u, (kib + (1u << 19)) >> 20);
    std::array<uint8_t, SimCard::kSdDetailsSize> identity{};
    identity[1] = 0x1B;
    identity[17] = 0xEE;
    // The identity supplies the other bytes, but byte 17 still reads 0x00, the low byte of
    // 0x00780000, not the 0xEE set here.
    card.SetSdIdentity(identity);
    EXPECT_EQ(0x1B, card.SdDetails()[1]);
    EXPECT_EQ(0x00, card.SdDetails()[17]) << "the size field always comes from the capacity";
}

TEST(SimCard, FailedRequestsAreNotCarriedOut)
{
    SimCard card;
    card.FailNext(Request::OpenFile, FResult::Denied);
    // A count of 2 fails the next two MakeDir requests; without a count, a failure is used once.
    card.FailNext(Request::MakeDir, FResult::DiskErr, 2);
    EXPECT_EQ(One({2, Result(FResult::DiskErr)}), card.Handle(MakeDir("/d")));
    EXPECT_EQ(One({2, Result(FResult::DiskErr)}), card.Handle(MakeDir("/d")));
    EXPECT_EQ(One({2, 0}), card.Handle(MakeDir("/d")));
    EXPECT_EQ(One({2, Result(FResult::Denied)}), card.Handle(OpenFile("/d/f")));
    // The failed open created nothing.
    EXPECT_FALSE(card.FileExists("/d/f"));
    EXPECT_EQ(One({2, 0}), card.Handle(OpenFile("/d/f")));

    card.FailNext(Request::Write, FResult::DiskErr);
    EXPECT_EQ(One({4, Result(FResult::DiskErr), 0}), card.Handle(WriteRequest({1, 2})));
    // The failed write stored none of its bytes.
    EXPECT_TRUE(card.FileContent("/d/f")->empty());
    card.FailNext(Request::Close, FResult::IntErr);
    EXPECT_EQ(One({3, Result(FResult::IntErr)}), card.Handle(kClose));
    EXPECT_TRUE(card.OpenFilePath()) << "the close did not happen";
}

TEST(SimCard, SilenceStaleBytesAndReplacedReplies)
{
    SimCard card;
    // Silencing gives no reply frames and skips the request itself.
    card.SilenceNext(Request::Close);
    card.Handle(OpenFile("/f"));
    EXPECT_EQ(Frames{}, card.Handle(kClose));
    EXPECT_TRUE(card.OpenFilePath()) << "an ignored request changes nothing";

    // The stale bytes are appended to the next Close reply frame, and the close still goes ahead.
    card.AddStaleBytes(Request::Close, {0x77});
    EXPECT_EQ(One({3, 0, 0x77}), card.Handle(kClose));
    EXPECT_FALSE(card.OpenFilePath()) << "the request itself was carried out";

    // With the last argument true, the stale bytes come as a separate frame after the reply.
    card.AddStaleBytes(Request::OpenFile, {4, 0, 9}, true);
    EXPECT_EQ((Frames{{2, 0}, {4, 0, 9}}), card.Handle(OpenFile("/g")));

    // The replacement frames are sent instead of the reply, for the next CbVersion request only.
    card.ReplaceNextReply(Request::CbVersion, Frames{{9, 1, 2}, {5}});
    EXPECT_EQ((Frames{{9, 1, 2}, {5}}), card.Handle(Bytes{5}));
    EXPECT_EQ(6u, card.Handle(Bytes{5})[0].size()) << "faults are used once";

    card.SilenceNext(Request::Write);
    // ClearFaults drops the pending silence, so the write is answered normally.
    card.ClearFaults();
    EXPECT_EQ(One({4, 0, 1}), card.Handle(WriteRequest({1})));
}

TEST(SimCard, SeededContentIsVisibleToTheHost)
{
    SimCard card;
    // Adding a file creates its missing parent directories.
    EXPECT_TRUE(card.AddFile("/x/y/z.bin", {1, 2}));
    EXPECT_TRUE(card.DirectoryExists("/x/y"));
    EXPECT_FALSE(card.AddDirectory("/x/y/z.bin/w")) << "a file is in the way";
    EXPECT_FALSE(card.AddFile("/x", {})) << "a directory is in the way";
    // MakeDir on a seeded directory reports Exist, with or without the leading '/'.
    EXPECT_EQ(One({2, Result(FResult::Exist)}), card.Handle(MakeDir("x/y")));
    // FileContent gives no value for a directory or a missing path.
    EXPECT_FALSE(card.FileContent("/x/y"));
    EXPECT_FALSE(card.FileContent("/nothing"));
}
