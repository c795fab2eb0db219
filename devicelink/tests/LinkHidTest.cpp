// The link through the real USB port: CHidPort on hidapi's hidraw backend,
// a umockdev hidraw node, and the simulated interface behind it.

#include "Clock.h"
#include "EventLoopHelpers.h"
#include "Exceptions.h"
#include "HidPort.h"
#include "HidTestbed.h"
#include "Link.h"
#include "LinkSimChecks.h"
#include "PingReply.h"
#include "PingRequest.h"
#include "WiFiConfigRecord.h"
#include "WiFiScanRecord.h"
#include "Xfer.h"

#include <SimClock.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

class LinkHid : public ::testing::Test {
protected:
    // The members are built in declaration order, so clock exists before Options(clock) reads its
    // time source and device exists before bed is handed it; reordering the fields would pass
    // unconstructed objects.
    LinkHid() : bed(device, Options(clock)) {}

    static sim::HidTestbed::Options Options(sim::SimClock& clock)
    {
        sim::HidTestbed::Options o;
        o.clock = clock.TimeSource();
        return o;
    }

    void SetUp() override
    {
        // Each time the simulated clock sleeps, the testbed is synced, so host-side waits let the
        // simulated interface run.
        clock.AddSleepHook([this] { bed.Sync(); });
        port.vendorId = 0x0483;
        port.productId = 0xA00F;
        port.Open();
        // A failed assertion here ends SetUp, so the test body never runs against a port the
        // testbed did not see opened.
        ASSERT_TRUE(bed.WaitForHostOpen(5000));
        port.SetTimeout(5000);
        // link keeps a pointer to port; port is declared earlier, so link is destroyed first.
        link.SetPort(&port);
    }

    sim::SimClock clock;
    // Declared after clock, so it is built from a finished clock and destroyed before it.
    CScopedClock scoped{clock};
    CCapturedLog log;
    sim::Device device;
    sim::HidTestbed bed;
    CHidPort port;
    CLink link;
};

TEST_F(LinkHid, CommandsScanAndAFileCrossTheHidPath)
{
    std::string serial;
    link.GetSerialNumber(serial);
    EXPECT_EQ(serial, "01-123456-12AB");
    unsigned char version[3];
    link.GetVersion(version);
    EXPECT_EQ(Bytes(version, version + 3), (Bytes{2, 6, 1}));
    link.Identify();
    EXPECT_EQ(device.Record().beeps, 1u);

    std::vector<CWiFiScanRecord> list;
    link.ScanNetworks(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Name(), "home");
    EXPECT_EQ(list[1].Name(), "cafe");

    // More than one report per frame each way: 254-byte write frames.
    Bytes body(700);
    // The byte values run 255 down to 5 and repeat every 251 bytes, so byte 251 is 255 again.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(255 - i % 251);
    unsigned char open[57] = {};
    open[1] = 3;
    std::memcpy(open + 2, "/fw", 3);
    link.FileOpen(open);
    // Cleared so the second request carries only the type byte and the new path, with nothing left
    // over from "/fw".
    std::memset(open, 0, sizeof open);
    open[1] = 1;
    std::memcpy(open + 2, "/fw/5.bin", 9);
    link.FileOpen(open);
    // The offset advances by the count FileWrite returns until all 700 bytes are written.
    for (size_t offset = 0; offset < body.size();)
        offset += link.FileWrite(body.data() + offset, unsigned(body.size() - offset));
    link.FileClose();
    // The written file is read back from the simulated card.
    const auto content = device.WithCard([](sim::SimCard& card) { return card.FileContent("/fw/5.bin"); });
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, body);
}

// The rest of the command table and a ping series: the 145-byte wifi frame
// and the 81-byte ping frame take several reports each.
TEST_F(LinkHid, TheOtherCommandsAndAPingSeriesCrossTheHidPath)
{
    EXPECT_EQ(link.GetState(), 4);
    ExpectDeviceDetailsRead(link, device);
    CWiFiConfigRecord config = HomeNetworkRecord();
    config.SetText(CWiFiConfigRecord::kDeviceNameOffset, CWiFiConfigRecord::kDeviceNameSize, "QV734_SIM0");
    ExpectWiFiRecordRoundTrip(link, device, config);
    // The round trip must not write the pass phrase text to the captured log.
    EXPECT_FALSE(log.Contains("pass phrase"));

    port.SetTimeout(2000);
    device.Update([](sim::DeviceData& d) {
        using K = sim::PingOutcome::Kind;
        // The outcomes are queued for the four pings below, in order, and pair with statuses and
        // times at each index.
        d.pingOutcomes = {{K::Answer, 12}, {K::TimedOut, 0}, {K::Lost, 7}, {K::Foreign, 3}};
    });
    CPingRequest request;
    request.SetHost("192.168.1.1");
    request.SetU16(CPingRequest::kTimeoutOffset, 1000);
    request.SetU16(CPingRequest::kIntervalOffset, 1000);
    request.SetU16(CPingRequest::kReplyCountOffset, 1);
    request.SetU16(CPingRequest::kPacketSizeOffset, 64);
    request.bytes[CPingRequest::kCountLimitedOffset] = 1;
    // For the Foreign outcome, the reply time stays 7, the value left by the preceding Lost ping.
    const uint16_t statuses[] = {1, 0, 2, 2}, times[] = {12, 0xFFFF, 7, 7}; // foreign: left as it was
    CPingReply reply;
    for (size_t i = 0; i < 4; ++i) {
        link.StartPing(request);
        link.ReadPingReply(reply);
        EXPECT_EQ(reply.Status(), statuses[i]);
        EXPECT_EQ(reply.Time(), times[i]);
        // 0x0101A8C0 holds 192, 168, 1, 1 from the low byte up, matching the host set above.
        EXPECT_EQ(reply.Address(), 0x0101A8C0u);
    }
    ASSERT_EQ(device.Record().pingRequests.size(), 4u);
    // The fourth recorded request must match the first 77 bytes of the request buffer.
    EXPECT_EQ(device.Record().pingRequests[3], Bytes(request.bytes, request.bytes + 77));

    link.ResetInterface();
    EXPECT_EQ(device.Record().resets, 1u);
}

TEST_F(LinkHid, AFirmwareImageByXmodemAndTheReconnection)
{
    device.SetRestartPolicy({50, 2000, 0});
    device.EnterFirmwareReceive();
    Bytes image(3000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 29 + 3);
    port.SetTimeout(3000);
    CXfer xfer;
    xfer.SetStrict(true);
    const int32_t sent = xfer.Send(&port, image.data(), int32_t(image.size()));
    // The 3000-byte image is sent as 3072 bytes, a whole number of blocks whether they are 128 or
    // 1024 bytes long.
    EXPECT_EQ(sent, 3072);
    const sim::DeviceRecord record = device.Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    // Only the first 3000 stored bytes are compared, because the transfer pads past the image.
    ASSERT_GE(record.firmwareImages[0].size(), image.size());
    EXPECT_EQ(Bytes(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + 3000), image);

    // The device restarts after receiving the image, so the port must reconnect and the testbed
    // must see it reopened before the link is used again.
    ASSERT_TRUE(port.WaitForReconnection());
    ASSERT_TRUE(bed.WaitForHostOpen(5000));
    EXPECT_EQ(link.GetState(), 4);
    EXPECT_GE(device.Record().restarts, 1u);
}

} // namespace
