// The device side of the whole command set, on the model's virtual clock.
#include "TestHost.h"

#include <gtest/gtest.h>

using namespace sim;

namespace {

// Splits a byte stream of one-byte-length frames.
std::vector<Bytes> Frames(const Bytes& stream)
{
    std::vector<Bytes> out;
    // Byte 1 of each frame is its whole length, so a stream {M,4,a,b, M,3,c} splits after 4 bytes.
    // A zero length stops the scan, and a last frame longer than the stream is cut at the stream's
    // end.
    for (size_t at = 0; at + 1 < stream.size() && stream[at + 1] > 0;) {
        out.emplace_back(stream.begin() + at, stream.begin() + std::min(stream.size(), at + stream[at + 1]));
        at += stream[at + 1];
    }
    return out;
}

Bytes OpenRequest(uint8_t mode, const std::string& path)
{
    // A 57-byte request: byte 0 is 2, byte 1 the mode, and the path from byte 2 on, padded with
    // zeros.
    Bytes r(57, 0);
    r[0] = 2;
    r[1] = mode;
    std::copy(path.begin(), path.end(), r.begin() + 2);
    return r;
}

} // namespace

TEST(DeviceCommands, EveryReadCommandAnswersItsCodeAndSize)
{
    struct Case {
        uint8_t channel, code, replyCode;
        size_t payload;
    };
    // Each case gives the channel, the request code, the code expected in reply byte 2 and the
    // payload length.
    const Case cases[] = {
        {'T', 0x01, 0xFE, 0}, {'T', 0x02, 0x02, 3},  {'T', 0x09, 0x09, 1},  {'S', 0x04, 0x04, 8},
        {'S', 0x14, 0x14, 10}, {'S', 0x16, 0xFE, 0}, {'S', 0x63, 0x63, 31}, {'S', 0xE1, 0xE1, 65},
        {'S', 0xE2, 0xE2, 29}, {'S', 0x01, 0xFE, 0}, {'S', 0x06, 0xFE, 0},
    };
    for (const auto& c : cases) {
        // A fresh Host per case, so no earlier command's state carries into the next.
        Host host;
        const Bytes reply = host.Ask(c.channel, c.code);
        // A reply is its payload plus four bytes; 'S' requests are answered on 'M', and the whole
        // frame XORs to zero.
        ASSERT_EQ(reply.size(), c.payload + 4) << int(c.code);
        EXPECT_EQ(reply[0], c.channel == 'S' ? 'M' : 'T');
        EXPECT_EQ(reply[2], c.replyCode) << int(c.code);
        EXPECT_EQ(XorOf(reply.data(), reply.size()), 0);
    }
}

TEST(DeviceCommands, ErrorRepliesCarryTheirCodeInPayloadByteOne)
{
    Host host;
    for (uint8_t error : {1, 4, 9, 15, 19}) {
        host.device.Script('S', 0x58, Reply::Error(error));
        EXPECT_EQ(host.Ask('S', 0x58, Bytes(77, 0)), EncodeFrame('M', 0xFF, {0x58, error}));
    }
}

TEST(DeviceCommands, TheWifiRecordIsKeptAndReadsBackWithoutItsKeys)
{
    Host host;
    // A 141-byte record with the name at byte 0, two single bytes at 33 and 46, and the password
    // at 62.
    Bytes record(141, 0);
    const std::string name = "garage", password = "secret-passphrase";
    std::copy(name.begin(), name.end(), record.begin());
    record[33] = 1;
    record[46] = 2;
    std::copy(password.begin(), password.end(), record.begin() + 62);
    EXPECT_EQ(host.Ask('S', 0xE0, record), EncodeFrame('M', 0xFE, {}));
    EXPECT_EQ(host.device.Record().wifiRecords, std::vector<Bytes>{record});
    const Bytes config = host.Ask('S', 0xE1);
    const Bytes payload(config.begin() + 3, config.end() - 1);
    // The 65-byte payload read back is the first 47 record bytes followed by 18 zeros, so the
    // password at 62 does not come back.
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 47), Bytes(record.begin(), record.begin() + 47));
    EXPECT_EQ(Bytes(payload.begin() + 47, payload.end()), Bytes(18, 0));
    // A record one byte short is refused with error 1.
    EXPECT_EQ(host.Ask('S', 0xE0, Bytes(140, 0)), EncodeFrame('M', 0xFF, {0xE0, 1}));
}

TEST(DeviceCommands, AScanSendsOneRecordPerNetworkOverTime)
{
    Host host;
    host.device.Update([](DeviceData& d) {
        // The first and third networks share a name; the second has a 33-byte name.
        d.networks = {{Bytes{'a', ' '}, 1, 0x20}, {Bytes(33, 'x'), 2, 0xF0}, {Bytes{'a', ' '}, 3, 0x80}};
        d.scanDelayMs = 100;
        d.scanGapMs = 50;
    });
    // The scan answers nothing at once; its records follow on the model clock.
    EXPECT_TRUE(host.Ask('S', 0xE3).empty());
    // With a 100 ms delay and a 50 ms gap, the first record is due at 100 ms, and the next two,
    // due at 150 and 200 ms, arrive in the second 100 ms.
    host.device.Advance(100);
    auto first = Frames(host.session->Take());
    ASSERT_EQ(first.size(), 1u);
    host.device.Advance(100);
    auto rest = Frames(host.session->Take());
    ASSERT_EQ(rest.size(), 2u);
    const Bytes& noNul = rest[0];
    // 41 bytes: the 33-byte name fills bytes 5 to 37, and byte 39 holds the 0xF0 set for that
    // network.
    EXPECT_EQ(noNul.size(), 41u);
    EXPECT_EQ(noNul[3], 3); // total
    EXPECT_EQ(noNul[4], 1); // index
    EXPECT_EQ(Bytes(noNul.begin() + 5, noNul.begin() + 38), Bytes(33, 'x'));
    EXPECT_EQ(noNul[39], 0xF0);

    host.device.Update([](DeviceData& d) {
        d.networks.clear();
        d.scanDelayMs = 0;
    });
    // With no networks and no delay, the single record arrives within the Ask itself.
    const auto none = Frames(host.Ask('S', 0xE3));
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0][3], 0); // total 0
}

TEST(DeviceCommands, PingsAcknowledgeThenReplyAsScripted)
{
    Host host;
    Bytes request(77, 0);
    request[72] = 5; // five replies
    host.device.Update([](DeviceData& d) {
        d.pingDelayMs = 10;
        // One outcome per reply: answered, timed out, lost, a different reply code, and none at
        // all.
        d.pingOutcomes = {{PingOutcome::Kind::Answer, 30, 41}, {PingOutcome::Kind::TimedOut, 0},
                          {PingOutcome::Kind::Lost, 7}, {PingOutcome::Kind::Foreign, 1}, {PingOutcome::Kind::Silent, 0}};
    });
    EXPECT_EQ(host.Ask('S', 0x58, request), EncodeFrame('M', 0xFE, {}));
    host.device.Advance(1000);
    const auto replies = Frames(host.session->Take());
    // Five outcomes give four frames, because the silent one sends nothing.
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0][2], 0x58);
    EXPECT_EQ(replies[0][3 + 6], 1);    // answered
    EXPECT_EQ(replies[0][3 + 8], 30);   // time
    EXPECT_EQ(replies[0][3 + 10], 41);  // second time value
    EXPECT_EQ(replies[1][3 + 8], 0xFF); // timed out: 0xFFFF
    EXPECT_EQ(replies[1][3 + 9], 0xFF);
    EXPECT_EQ(replies[2][3 + 6], 2);    // lost
    EXPECT_EQ(replies[2][3 + 10], 7);   // the time again
    EXPECT_EQ(replies[3][2], 0x59);     // another kind of reply
    EXPECT_EQ(host.device.Record().pingRequests.size(), 1u);
}

TEST(DeviceCommands, FilesAreWrittenThroughTheFileChannel)
{
    Host host;
    EXPECT_EQ(host.AskStream(kChFile, OpenRequest(3, "/a")), EncodeStream(kChFile, {2, 0}));
    EXPECT_EQ(host.AskStream(kChFile, OpenRequest(1, "/a/b.bin")), EncodeStream(kChFile, {2, 0}));
    // A write request is byte 4 followed by 250 data bytes, 251 in all; the reply echoes the count
    // 250, which fits in one byte.
    Bytes write{4};
    write.resize(251, 0x33);
    EXPECT_EQ(host.AskStream(kChFile, write), EncodeStream(kChFile, {4, 0, 250}));
    EXPECT_EQ(host.AskStream(kChFile, {3}), EncodeStream(kChFile, {3, 0}));
    // After {3}, the card holds exactly the 250 bytes written.
    EXPECT_EQ(host.device.WithCard([](SimCard& card) { return card.FileContent("/a/b.bin"); }),
              std::optional<Bytes>(Bytes(250, 0x33)));
    EXPECT_EQ(host.AskStream(kChFile, {5}).size(), 9u); // code-block version: 6 data bytes
    EXPECT_EQ(host.AskStream(kChFile, {13}).size(), 14u); // extra information: 11
}

TEST(DeviceCommands, ChannelTenEchoesLongStreamsAndCodeFiveRestarts)
{
    Host host;
    // 600 bytes, more than one byte can count, checks that a long stream comes back whole and is
    // recorded as sent.
    Bytes data(600, 0x5A);
    data[0] = 0x21;
    EXPECT_EQ(host.AskStream(kChStream, data), EncodeStream(kChStream, data));
    EXPECT_EQ(host.device.Record().streamData.back(), data);
    EXPECT_EQ(host.AskStream(kChStream, {5}), EncodeStream(kChStream, {5}));
    // Code 5 is echoed first, and the device is gone within the next 100 ms.
    host.device.Advance(100);
    EXPECT_FALSE(host.device.Present());
}

TEST(DeviceCommands, FirmwareStatesGateTheCommands)
{
    Host host;
    host.device.Update([](DeviceData& d) { d.firmware = Firmware::Corrupt; });
    EXPECT_EQ(host.Ask('T', 0x09), EncodeFrame('T', 0x09, {kStateCorrupt}));
    EXPECT_EQ(host.Ask('S', 0x04)[2], 0x04);
    EXPECT_EQ(host.Ask('S', 0xE2), EncodeFrame('M', 0xFF, {0xE2, 1}));
    EXPECT_EQ(host.AskStream(kChFile, {5}), EncodeFrame('M', 0xFF, {5, 1})); // out of band for the host
    host.Ask('T', 0x01);
    EXPECT_EQ(host.device.Data().firmware, Firmware::Corrupt); // a reset does not mend it

    // NeedsReset reports ready but refuses 0x14 until a T 0x01 brings it back to Healthy.
    Host other;
    other.device.Update([](DeviceData& d) { d.firmware = Firmware::NeedsReset; });
    EXPECT_EQ(other.Ask('T', 0x09), EncodeFrame('T', 0x09, {kStateReady}));
    EXPECT_EQ(other.Ask('S', 0x14)[2], 0xFF);
    other.Ask('T', 0x01);
    EXPECT_EQ(other.device.Data().firmware, Firmware::Healthy);
}

namespace {

Bytes Block(uint8_t number, const Bytes& data)
{
    // An XMODEM-CRC block: 0x01, the block number and its complement (2 and 253), 128 data bytes
    // padded with zeros, then the CRC of the body, high byte first.
    Bytes block{0x01, number, uint8_t(255 - number)};
    Bytes body(128, 0);
    std::copy(data.begin(), data.end(), body.begin());
    block.insert(block.end(), body.begin(), body.end());
    const uint16_t crc = XmodemCrc16(body.data(), body.size());
    block.push_back(uint8_t(crc >> 8));
    block.push_back(uint8_t(crc));
    return block;
}

} // namespace

TEST(DeviceCommands, AFirmwareImageArrivesByXmodemAndTheDeviceRestarts)
{
    Host host;
    // With this policy the device is gone 50 ms after the firmware request and back 1000 ms later.
    host.device.SetRestartPolicy({50, 1000, 0});
    host.device.Update([](DeviceData& d) { d.firmware = Firmware::Corrupt; });
    EXPECT_EQ(host.Ask('S', 0x06), EncodeFrame('M', 0xFE, {}));
    host.device.Advance(50);
    EXPECT_FALSE(host.device.Present());
    host.device.Advance(1000);
    ASSERT_TRUE(host.device.Present());

    // A new USB session finds the device in raw mode, asking for blocks with 'C'.
    auto usb = host.device.Connect();
    ASSERT_TRUE(usb->InRawMode());
    EXPECT_EQ(usb->Take(), Bytes{'C'});
    // 200 bytes take two blocks, the second padded from 72 bytes to 128.
    const Bytes image(200, 0x42);
    usb->Receive(Block(1, Bytes(image.begin(), image.begin() + 128)));
    EXPECT_EQ(usb->Take(), Bytes{0x06});
    usb->Receive(Block(2, Bytes(image.begin() + 128, image.end())));
    EXPECT_EQ(usb->Take(), Bytes{0x06});
    usb->Receive(Bytes{0x04});
    EXPECT_EQ(usb->Take(), Bytes{0x15}); // the first EOT is answered NAK
    usb->Receive(Bytes{0x04});
    EXPECT_EQ(usb->Take(), Bytes{0x06});

    const DeviceRecord record = host.device.Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    // Only the first 200 bytes are compared, since the stored image may end in the second block's
    // padding.
    EXPECT_EQ(Bytes(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + 200), image);
    EXPECT_EQ(host.device.Data().firmware, Firmware::Healthy);
    host.device.Advance(50);
    EXPECT_FALSE(host.device.Present()); // restarting into the new firmware
    host.device.Advance(1000);
    // Back from the restart, a session is no longer in raw mode.
    EXPECT_FALSE(host.device.Connect()->InRawMode());
}

TEST(DeviceCommands, AReceiverThatVanishesAfterItsLastAckWaitsUntilTheHostHasTakenIt)
{
    Host host;
    XmodemReceiver::Injection injection;
    injection.point = XmodemReceiver::Point::Eot;
    injection.index = 2;
    injection.vanish = true;
    // Vanishing is injected at the second EOT, the one answered with ACK.
    host.device.AddXmodemInjection(injection);
    host.device.EnterFirmwareReceive();
    auto& usb = host.session;
    EXPECT_EQ(usb->Take(), Bytes{'C'});
    usb->Receive(Block(1, Bytes(128, 0x42)));
    EXPECT_EQ(usb->Take(), Bytes{0x06});
    usb->Receive(Bytes{0x04});
    EXPECT_EQ(usb->Take(), Bytes{0x15});
    usb->Receive(Bytes{0x04});
    // A whole second passes, and the device stays while its final ACK sits unread.
    host.device.Advance(1000);
    EXPECT_TRUE(host.device.Present()) << "gone with its last ACK unread";
    EXPECT_EQ(usb->Take(), Bytes{0x06});
    // Once the host has taken the ACK, the next advance, even by zero, lets the device go.
    host.device.Advance(0);
    EXPECT_FALSE(host.device.Present());
}

TEST(DeviceCommands, AReceiverThatVanishesWithFaultsUnpluggingStaysAwayUntilPlugged)
{
    Host host;
    host.device.SetRestartPolicy({50, 1000, 0, true});
    XmodemReceiver::Injection injection;
    injection.point = XmodemReceiver::Point::Block;
    injection.index = 1;
    injection.vanish = true;
    host.device.AddXmodemInjection(injection);
    host.device.EnterFirmwareReceive();
    auto& usb = host.session;
    ASSERT_TRUE(usb->InRawMode());
    EXPECT_EQ(usb->Take(), Bytes{'C'});
    usb->Receive(Block(1, Bytes(128, 0x42)));
    EXPECT_EQ(usb->Take(), Bytes{0x06}); // its answer, read before it goes
    // With this policy, a receiver that vanishes after block 1 is still absent after a million ms,
    // and only Plug brings it back.
    host.device.Advance(1'000'000);
    EXPECT_FALSE(host.device.Present());
    host.device.Plug();
    EXPECT_TRUE(host.device.Present());
}
