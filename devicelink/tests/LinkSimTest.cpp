// The link, its command set, the file channel and the XMODEM sender against
// the simulated interface, through its in-process port on a virtual clock.

#include "Clock.h"
#include "Exceptions.h"
#include "InProcessPort.h"
#include "Link.h"
#include "PingReply.h"
#include "PingRequest.h"
#include "TransferListener.h"
#include "WiFiConfigRecord.h"
#include "WiFiScanRecord.h"
#include "Xfer.h"

#include "EventLoopHelpers.h"
#include "LinkSimChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns what() of a kzrutil::Throwable thrown by the call, or an empty string when the call
// returns, so comparing with a message also checks that the call failed; any other exception type
// passes through.
std::string FailureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (kzrutil::Throwable& e) {
        return e.what();
    }
    return "";
}

// Members are built in declaration order: the clock and its scope come before the device, port and
// link. The port is built from device, so device must stay declared above it.
class LinkSim : public ::testing::Test {
protected:
    // Every test starts with an open port at a 5000 ms timeout already attached to the link; tests
    // that need another timeout set it after this.
    void SetUp() override
    {
        port.Open();
        port.SetTimeout(5000);
        link.SetPort(&port);
    }

    CVirtualClock clock;
    CScopedClock scoped{clock};
    CCapturedLog log;
    sim::Device device;
    sim::InProcessPort port{device};
    CLink link;
};

TEST_F(LinkSim, EveryCommandOfTheTable)
{
    link.ResetInterface();
    EXPECT_EQ(device.Record().resets, 1u);
    // The reset drops the in-process connection, so the next command would fail unless the port
    // has reconnected first.
    ASSERT_TRUE(port.WaitForReconnection());

    unsigned char version[3];
    link.GetVersion(version);
    EXPECT_EQ(Bytes(version, version + 3), (Bytes{2, 6, 1}));
    EXPECT_EQ(link.GetState(), 4);

    std::string serial;
    const CLinkPacket packet = link.GetSerialNumber(serial);
    EXPECT_EQ(serial, "01-123456-12AB");
    // The returned packet keeps the 8 raw serial bytes the device holds, while serial receives the
    // text form built from them.
    EXPECT_EQ(Bytes(packet.Payload().Data(), packet.Payload().Data() + 8), device.Data().serial);

    ExpectDeviceDetailsRead(link, device);
    ExpectWiFiRecordRoundTrip(link, device, HomeNetworkRecord());

    link.Identify();
    EXPECT_EQ(device.Record().beeps, 1u);
    // The wifi round trip above sent the passphrase "pass phrase"; no captured log line may carry
    // it.
    EXPECT_FALSE(log.Contains("pass phrase"));
}

TEST_F(LinkSim, DeviceErrorRepliesBecomeTheirTexts)
{
    // Each case scripts one error reply on a channel and code, then makes the call that sends it.
    // The same device error number gives different texts per command: 15 reads "Link error
    // received from interface: Failed to resolve domain name" for a scan but bare "Failed to
    // resolve domain name" for a ping. 4 is "Receive timeout" for GetState but "Failed to send
    // ping" for a ping. Versions and reset report a fixed text.
    struct Case {
        uint8_t channel, code, error;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {'S', 0x16, 9, [&] { link.Identify(); }, "Link error received from interface: Invalid sync byte"},
        {'T', 0x09, 4, [&] { link.GetState(); }, "Link error received from interface: Receive timeout"},
        {'S', 0x04, 1, [&] { std::string s; link.GetSerialNumber(s); }, "Link error received from interface: Invalid link command"},
        {'S', 0xE3, 15, [&] { std::vector<CWiFiScanRecord> l; link.ScanNetworks(l); }, "Link error received from interface: Failed to resolve domain name"},
        {'S', 0x58, 15, [&] { link.StartPing(CPingRequest()); }, "Failed to resolve domain name"},
        {'S', 0x58, 19, [&] { link.StartPing(CPingRequest()); }, "Ping request not available"},
        {'S', 0x58, 4, [&] { link.StartPing(CPingRequest()); }, "Failed to send ping"},
        {'S', 0x14, 1, [&] { unsigned char v[10]; link.GetVersions(v); }, "Failed to get versions"},
        {'T', 0x01, 1, [&] { link.ResetInterface(); }, "Failed to reset interface"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The script is set right before its own call, so each case consumes only its own scripted
        // reply.
        device.Script(c.channel, c.code, sim::Reply::Error(c.error));
        EXPECT_EQ(FailureOf(c.call), c.message);
    }
}

TEST_F(LinkSim, FramingFaultsOnTheWay)
{
    // Two stray bytes ahead of the reply are skipped and only logged by count; Identify still
    // succeeds.
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::StrayBefore, 'S', 0x16).With({0x05, 0x0A}));
    link.Identify();
    EXPECT_TRUE(log.Contains("Extra bytes while draining stream: 2 bytes"));

    device.InjectFault(sim::Fault::On(sim::Fault::Kind::BadChecksum, 'T', 0x02));
    unsigned char version[3];
    EXPECT_EQ(FailureOf([&] { link.GetVersion(version); }), "Checksum failed");

    device.InjectFault(sim::Fault::On(sim::Fault::Kind::Silence, 'T', 0x09));
    EXPECT_EQ(FailureOf([&] { link.GetState(); }), "Timeout while reading");

    // The reply is cut to its first 6 bytes, which the link reports as a read error, not a
    // timeout.
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::Truncate, 'S', 0x04).Keep(6));
    std::string serial;
    EXPECT_EQ(FailureOf([&] { link.GetSerialNumber(serial); }), "Response read error");

    // The link is still usable after each failure.
    EXPECT_EQ(link.GetState(), 4);
}

TEST_F(LinkSim, AFullScan)
{
    // Five networks go in but four come back: the one with an empty name is absent. The rest are
    // expected in descending order of their third field (0xC0, 0x90, 0x40, 0x10). Trailing spaces,
    // a 33-byte name and a repeated name "home" survive as they are.
    device.Update([](sim::DeviceData& d) {
        d.networks = {
            {Bytes{'c', 'a', 'f', 'e', ' ', ' '}, 0, 0x40},
            {Bytes{'h', 'o', 'm', 'e'}, 2, 0xC0},
            {Bytes{}, 2, 0xFF},
            {Bytes(33, 'L'), 3, 0x90},
            {Bytes{'h', 'o', 'm', 'e'}, 1, 0x10},
        };
    });
    std::vector<CWiFiScanRecord> list;
    link.ScanNetworks(list);
    std::vector<std::string> names;
    for (const auto& r : list)
        names.push_back(r.Name());
    EXPECT_EQ(names, (std::vector<std::string>{"home", std::string(33, 'L'), "cafe  ", "home"}));
    EXPECT_EQ(list[0].Security(), 2);
    // The two "home" entries keep separate security values (2 and 1), so duplicates are not
    // merged.
    EXPECT_EQ(list[3].Security(), 1);
    // After the scan the port is left at 1000 ms, not the 5000 ms set in SetUp.
    EXPECT_EQ(port.Timeout(), 1000);

    device.Update([](sim::DeviceData& d) { d.networks.clear(); });
    // list still holds four records here; an empty result must replace them, not append to them.
    link.ScanNetworks(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(LinkSim, APingSeries)
{
    port.SetTimeout(2000);
    device.Update([](sim::DeviceData& d) {
        using K = sim::PingOutcome::Kind;
        // One outcome is consumed per request, in this order; the fifth, Silent, is the one left
        // for the final read.
        d.pingOutcomes = {{K::Answer, 12}, {K::TimedOut, 0}, {K::Lost, 7}, {K::Foreign, 3}, {K::Silent, 0}};
    });
    CPingRequest request;
    request.SetHost("192.168.1.1");
    request.SetU16(CPingRequest::kTimeoutOffset, 1000);
    request.SetU16(CPingRequest::kIntervalOffset, 1000);
    request.SetU16(CPingRequest::kReplyCountOffset, 1);
    request.SetU16(CPingRequest::kPacketSizeOffset, 64);
    request.bytes[CPingRequest::kCountLimitedOffset] = 1;

    struct Expect {
        uint16_t status, time;
    };
    // The same reply object is reused, so the Foreign outcome shows up as the Lost values (2, 7)
    // left unchanged. A TimedOut answer reports time 0xFFFF.
    const Expect expected[] = {{1, 12}, {0, 0xFFFF}, {2, 7}, {2, 7} /* foreign: left as it was */};
    CPingReply reply;
    for (const auto& e : expected) {
        link.StartPing(request);
        link.ReadPingReply(reply);
        EXPECT_EQ(reply.Status(), e.status);
        EXPECT_EQ(reply.Time(), e.time);
        EXPECT_EQ(reply.Address(), 0x0101A8C0u);
    }
    link.StartPing(request);
    EXPECT_EQ(FailureOf([&] { link.ReadPingReply(reply); }), "Timeout while reading");
    // All five starts reached the device, including the one whose reply never came; the first is
    // stored as its full 77 bytes.
    ASSERT_EQ(device.Record().pingRequests.size(), 5u);
    EXPECT_EQ(device.Record().pingRequests[0], Bytes(request.bytes, request.bytes + 77));
}

// Byte 0 stays zero, byte 1 is the mode and bytes 2 to 56 the path, cut to 55 bytes. Shorter paths
// end on the zero fill; a 55-byte path has no terminator.
void OpenPath(CLink& link, unsigned char mode, const std::string& path)
{
    unsigned char request[57] = {};
    request[1] = mode;
    std::memcpy(request + 2, path.data(), std::min<size_t>(path.size(), 55));
    link.FileOpen(request);
}

TEST_F(LinkSim, WritingAFileThroughDirectories)
{
    device.WithCard([](sim::SimCard& card) {
        card.AddDirectory("/data");
        // The card accepts 250, then 100, then 7 bytes of the first writes. The loop advances
        // offset by each returned count and offers the rest again until all 1000 bytes are in.
        card.QueueWriteCounts({250, 100, 7});
        return 0;
    });
    Bytes body(1000);
    // i * 13 wraps at 256, so a chunk written at the wrong offset shows up as a content mismatch.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i * 13);
    OpenPath(link, 3, "/data");            // exists already: accepted
    OpenPath(link, 3, "/data/fw");
    OpenPath(link, 1, "/data/fw/5.bin");
    size_t offset = 0;
    while (offset < body.size())
        offset += link.FileWrite(body.data() + offset, unsigned(body.size() - offset));
    link.FileClose();
    const auto content = device.WithCard([](sim::SimCard& card) { return card.FileContent("/data/fw/5.bin"); });
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, body);

    // Opening a file under a missing directory fails with the card's code 5, and the card's own
    // text only goes to the log.
    EXPECT_EQ(FailureOf([&] { OpenPath(link, 1, "/missing/x.bin"); }), "Failed to open file: 5");
    EXPECT_TRUE(log.Contains("Could not find the path"));

    unsigned char cb[6];
    link.GetCbVersion(cb);
    // These reads go over the same file channel after the failure, so they also check that it is
    // still usable.
    EXPECT_EQ(cb[0], 5);
    unsigned char info[11];
    link.GetExtraInfo(info);
    EXPECT_EQ(info[0], 13);
}

TEST_F(LinkSim, StaleBytesAndOutOfBandFramesOnTheFileChannel)
{
    device.WithCard([](sim::SimCard& card) {
        // A stale 0x02 is queued ahead of the MakeDir reply, so one byte more arrives than the
        // open consumes.
        card.AddStaleBytes(sim::SimCard::Request::MakeDir, {0x02});
        return 0;
    });
    OpenPath(link, 3, "/a");
    EXPECT_EQ(link.ReceiveQueue(4).size(), 1u);
    // FileClose takes the stale byte as its reply and fails, leaving its own real result byte
    // behind for the next check.
    EXPECT_EQ(FailureOf([&] { link.FileClose(); }), "Invalid response received from interface");
    // The close reply's result byte is left over in turn.
    EXPECT_EQ(link.ReceiveQueue(4).size(), 1u);
    // The queue is cleared so the leftover byte cannot be taken as the CB version reply below.
    link.ReceiveQueue(4).clear();

    // A 5-byte out-of-band frame arrives ahead of the reply on channel 4; it is logged by its size
    // and the reply still parses.
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::OutOfBandBefore, 4).With({0x4D, 0x05, 0x58, 0x00, 0x10}));
    unsigned char cb[6];
    link.GetCbVersion(cb);
    EXPECT_TRUE(log.Contains("OOB Data: 5 bytes"));
    EXPECT_FALSE(log.Contains("58|00|10|")) << "a reply's bytes stay out of the log";
}

TEST_F(LinkSim, ACommandToAnInterfaceWaitingForFirmwareFailsWithinTheReadTimeout)
{
    // The firmware receiver keeps prompting with 'C' and never sends a
    // channel byte: the reply search gives up once the timeout has passed.
    device.EnterFirmwareReceive();
    port.SetTimeout(4000);
    const uint64_t start = clock.NowMillis();
    EXPECT_EQ(FailureOf([&] { link.Identify(); }), "Read error(2)");
    // The wait is measured on the virtual clock: at least one full 4000 ms timeout, and at most
    // two timeouts plus 1000 ms of slack.
    const uint64_t waited = clock.NowMillis() - start;
    EXPECT_GE(waited, 4000u);
    EXPECT_LE(waited, 4000u + 4000u + 1000u) << "the header, then the search";
    EXPECT_TRUE(log.Contains("Extra bytes while draining stream: "));
    // 0x43 is 'C', the receiver's prompt; the skipped prompts may appear only as a count.
    EXPECT_FALSE(log.Contains("43|")) << "skipped bytes are told by their count";
}

TEST_F(LinkSim, StreamRepliesLongerThanTheReplyBuffer)
{
    Bytes data(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    data[0] = 0x21;
    // The 600 bytes go out as one channel-10 stream, the channel whose length field is two bytes
    // wide.
    link.WriteStream(10, data.data(), unsigned(data.size()));
    const CLinkPacket reply = link.ReceiveReply(10);
    EXPECT_EQ(reply.Code(), 0x21);
    // The first byte 0x21 becomes the code and the next 511 bytes the payload (data[1] to
    // data[511]). The remaining 600 - 512 = 88 bytes stay queued on channel 10.
    ASSERT_EQ(reply.Payload().Size(), 511u);
    EXPECT_EQ(Bytes(reply.Payload().Data(), reply.Payload().Data() + 511), Bytes(data.begin() + 1, data.begin() + 512));
    EXPECT_EQ(link.ReceiveQueue(10).size(), 88u);
    ASSERT_EQ(device.Record().streamData.size(), 1u);
    EXPECT_EQ(device.Record().streamData[0], data);
}

// Counts bytes sent; received bytes are ignored.
class CByteCounter : public CTransferListener {
public:
    void OnByteSent() override { ++sent; }
    void OnByteReceived() override {}
    unsigned sent = 0;
};

TEST_F(LinkSim, AFirmwareImageByXmodemThenTheDeviceComesBack)
{
    device.SetRestartPolicy({50, 2000, 0});
    device.EnterFirmwareReceive();
    Bytes image(1000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + 1);
    port.SetTimeout(3000);
    CByteCounter counter;
    CXfer xfer;
    xfer.SetStrict(true);
    xfer.SetListener(&counter);
    // 1000 bytes fill 8 blocks of 128, so 1024 bytes are reported sent.
    EXPECT_EQ(xfer.Send(&port, image.data(), int32_t(image.size())), 1024);
    // Each block is 133 bytes on the wire: SOH, number, its complement, 128 data bytes and a
    // 2-byte CRC. The 2 extra bytes are the first EOT and its repeat.
    EXPECT_EQ(counter.sent, 8u * 133 + 2) << "the first EOT is answered NAK";
    const sim::DeviceRecord record = device.Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    // The stored image may be longer than 1000 bytes because of the last block's padding, so only
    // its first 1000 bytes are compared.
    ASSERT_GE(record.firmwareImages[0].size(), image.size());
    EXPECT_EQ(Bytes(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + 1000), image);

    // After the image the device restarts under the policy set above; the link must answer again
    // once the port reconnects.
    EXPECT_TRUE(port.WaitForReconnection());
    EXPECT_EQ(link.GetState(), 4);
}

} // namespace
