// Writes a seed corpus for every fuzz target into OUTDIR/<target>/: the
// simulated interface's own answers, recorded as the product reads them,
// and the frames, reports and replies the project's tests use.
// Usage: qv-fuzz-seeds OUTDIR
#include "support/FuzzEnvironment.h"
#include "support/LinkOperations.h"

#include <Device.h>
#include <Exceptions.h>
#include <InProcessPort.h>
#include <Link.h>
#include <Session.h>
#include <Xfer.h>
#include <upgradesrpc.pb.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Output root, set once in main before any seed is written; each seed lands in g_out/target/name.
fs::path g_out;

// Creates the target directory and its parents on every call, so a new target needs no setup; the
// stream opens for output in binary mode, which truncates an existing file, so a rerun overwrites
// seeds rather than appending to them.
void Save(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const fs::path dir = g_out / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first argument is taken by value, so the copy is extended and returned while b is untouched;
// nested calls build a seed left to right.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Prefixes a two-byte little-endian length, so a 300-byte block starts 0x2C, 0x01; the length only
// has room for 16 bits.
Bytes Block16(const Bytes& b)
{
    return Cat({static_cast<uint8_t>(b.size() & 0xFF), static_cast<uint8_t>(b.size() >> 8)}, b);
}

// A port in front of another that keeps what each read returned.
class CRecordingPort : public CPort {
public:
    // Holds the inner port by reference, so the inner port must outlive this wrapper; every call
    // except Read is passed straight through.
    explicit CRecordingPort(CPort& inner) : m_inner(inner) {}
    const char* getClassName() const override { return "CRecordingPort"; }
    void SetTimeout(int milliseconds) override { m_inner.SetTimeout(milliseconds); }
    int Timeout() const override { return m_inner.Timeout(); }
    void Open() override { m_inner.Open(); }
    void Close() override { m_inner.Close(); }
    // Only bytes a read actually returned are kept, so a read that times out or fails adds
    // nothing, and the record is the exact byte stream the product consumed, in order.
    int Read(unsigned char* buffer, unsigned count) override
    {
        const int got = m_inner.Read(buffer, count);
        if (recording && got > 0)
            read.insert(read.end(), buffer, buffer + got);
        return got;
    }
    int Write(const unsigned char* data, int count) override { return m_inner.Write(data, count); }

    // Turned off by RecordOperation only while a prelude runs.
    bool recording = true;
    Bytes read;

private:
    CPort& m_inner;
};

// What the simulated interface sends for one link operation, after its prelude.
Bytes RecordOperation(const LinkOperation& operation, const sim::Fault* fault)
{
    // A fresh simulated device for each recording, so faults and state from one operation never
    // reach the next seed.
    sim::Device device;
    if (fault)
        device.InjectFault(*fault);
    sim::InProcessPort inner(device);
    inner.Open();
    inner.SetTimeout(5000);
    CRecordingPort port(inner);
    CLink link;
    link.SetPort(&port);
    // If the operation throws, for example on an injected fault, the exception is swallowed and
    // the seed keeps whatever was read up to that point.
    try {
        if (operation.prelude) {
            // If the prelude throws, recording stays off and the seed holds nothing beyond its
            // selector byte.
            port.recording = false;
            operation.prelude(link);
            port.recording = true;
        }
        operation.run(link);
    } catch (kzrutil::Throwable&) {
    }
    return port.read;
}

void LinkSeeds()
{
    const auto& operations = LinkOperations();
    for (size_t i = 0; i < operations.size(); ++i) {
        // The selector byte is the operation's index in LinkOperations, so the table order fixes
        // what each link_replies seed means; the cast keeps only the low eight bits of the index.
        const Bytes selector{static_cast<uint8_t>(i)};
        Save("link_replies", operations[i].name, Cat(selector, RecordOperation(operations[i], nullptr)));
    }
    // The readers' recovery paths: stray bytes, an out-of-band frame, a bad checksum.
    const auto seedWithFault = [&](const char* operationName, const sim::Fault& fault, const char* name) {
        // Looks operations up by name, so the seed follows an operation when the table is
        // reordered; an unknown name saves nothing.
        for (size_t i = 0; i < operations.size(); ++i) {
            if (std::string(operations[i].name) == operationName)
                Save("link_replies", name,
                    Cat({static_cast<uint8_t>(i)}, RecordOperation(operations[i], &fault)));
        }
    };
    using K = sim::Fault::Kind;
    seedWithFault("serial_number", sim::Fault::On(K::StrayBefore).With({0x05, 0x0A}), "serial_number_stray");
    seedWithFault("cb_version", sim::Fault::On(K::OutOfBandBefore).With({0x4D, 0x05, 0x58, 0x01, 0x11}),
        "cb_version_out_of_band");
    seedWithFault("relay_10", sim::Fault::On(K::BadChecksum), "relay_10_bad_checksum");
    // Under ApplyFault, Keep(20) leaves only the first 20 bytes of the reply frames, counted
    // across all of them in order.
    seedWithFault("scan", sim::Fault::On(K::Truncate).Keep(20), "scan_truncated");
    // The resynchronisation example of the link tests: 05 0A, then 'M' and the length.
    Save("link_replies", "resync_example", {3, 0x05, 0x0A, 0x4D, 0x06, 0x04, 0x01, 0x00, 0x4E});
}

// A receiver's answers to a whole transfer of size bytes.
Bytes RecordTransfer(int32_t size, const sim::XmodemReceiver::Config& config)
{
    // The receiver is configured and firmware reception entered on the device before the port is
    // created.
    sim::Device device;
    device.SetXmodemConfig(config);
    device.EnterFirmwareReceive();
    sim::InProcessPort inner(device);
    inner.Open();
    inner.SetTimeout(3000);
    CRecordingPort port(inner);
    const Bytes image(static_cast<size_t>(size), 0x42);
    CXfer xfer;
    xfer.SetStrict(true);
    try {
        xfer.Send(&port, image.data(), size);
    } catch (kzrutil::Throwable&) {
    }
    return port.read;
}

void XferSeeds()
{
    sim::XmodemReceiver::Config crc;
    // Layout of an xfer_replies seed: mode byte (1 here, matching the strict sender used for
    // recording), the size 300 as 0x2C then 0x01, then the receiver's recorded answers.
    Save("xfer_replies", "crc_300", Cat({1, 300 & 0xFF, 300 >> 8}, RecordTransfer(300, crc)));
    sim::XmodemReceiver::Config checksum;
    checksum.mode = sim::XmodemReceiver::Mode::Checksum;
    // The size bytes 0 and 1 give 0 + (1 << 8) = 256, with mode byte 0 although the recording
    // sender was strict.
    Save("xfer_replies", "checksum_256", Cat({0, 0, 1}, RecordTransfer(256, checksum)));
    // The sender tests' receivers: NAK then ACK, a byte of 0x80 or more, CAN CAN, garbage.
    Save("xfer_replies", "nak_retry", {0, 10, 0, 'C', 0x15, 0x06, 0x06});
    // Hand-written seeds: mode byte, size 10 as 10 then 0, then the receiver's bytes.
    Save("xfer_replies", "high_byte", {0, 10, 0, 'C', 0x90, 0x06, 0x06});
    Save("xfer_replies", "cancel", {0, 10, 0, 'C', 0x18, 0x18});
    // Mode byte 1 makes this one run the sender in strict mode.
    Save("xfer_replies", "garbage_strict", {1, 10, 0, 0x15, 'A'});
}

// One input report of the HID port: number, count, index, total, payload, zeros.
Bytes Report(const Bytes& payload, size_t length = 64)
{
    // The count byte holds the payload size in eight bits; resize pads with zeros up to length,
    // and would cut off any payload longer than length minus the four header bytes.
    Bytes report{0x01, static_cast<uint8_t>(payload.size()), 1, 1};
    report = Cat(report, payload);
    report.resize(length, 0);
    return report;
}

void HidSeeds()
{
    // Index 3 of the operation table is serial_number, so this depends on the table order.
    const Bytes serialReply = RecordOperation(LinkOperations()[3], nullptr);
    const uint8_t length64 = 64 - 5;
    // A frame out in two reports, the serial-number reply back in one.
    Save("hid_reports", "write_and_read",
        Cat(Cat({length64, 1, 100, 0, 0, static_cast<uint8_t>(serialReply.size()), 64}, Report(serialReply)),
            {0, 5, 0xFE, 4, 2}));
    // A reply split over reports, one of them empty, one claiming more than it holds.
    const Bytes head(serialReply.begin(), serialReply.begin() + 5);
    // Splitting at five bytes needs the recorded reply to hold at least five bytes.
    const Bytes tail(serialReply.begin() + 5, serialReply.end());
    Save("hid_reports", "split_reply",
        Cat(Cat(Cat({length64, 0, static_cast<uint8_t>(serialReply.size()), 64}, Report(head)),
                Cat({64}, Report({}))),
            Cat({64}, Report(tail))));
    // The report still carries three payload bytes inside 64, but its count byte now claims 200.
    Bytes overclaim = Report({1, 2, 3});
    overclaim[1] = 200;
    Save("hid_reports", "overclaim", Cat({length64, 0, 3, 64}, overclaim));
    Save("hid_reports", "read_error", {length64, 0, 1, 0xFF, 3, 0, 1, 0xFE});
    Save("hid_reports", "small_reports", {0, 1, 10, 0, 0, 1, 5, 0x01, 0x01, 1, 1, 0x55});

    Save("hid_report_descriptor", "report_1_63_bytes",
        {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
         0x95, 0x3F, 0x09, 0x01, 0x81, 0x02, 0x95, 0x3F, 0x09, 0x01, 0x91, 0x02, 0xC0});
    Save("hid_report_descriptor", "push_pop_two_reports",
        {0x85, 0x01, 0x75, 0x08, 0x95, 0x02, 0xA4, 0x95, 0x30, 0xB4, 0x91, 0x02, 0x85, 0x02, 0x96, 0x00, 0x01,
         0x91, 0x02, 0xFE, 0x02, 0x00, 0x00, 0x00});
}

void DiscoverySeeds()
{
    // The discovery request goes in over a LAN session and the single chunk it produces is the
    // seed; if none comes, the exception is not caught in main, so the run ends here and the HTTP
    // and session seeds are not written.
    sim::Device device;
    auto session = device.Connect(sim::Device::Link::Lan);
    session->Receive(Bytes{0x53, 0x04, 0x04, 0x53});
    const auto reply = session->TakeChunk();
    if (!reply)
        throw std::runtime_error("the simulated interface gave no discovery reply");
    Save("discovery_reply", "serial_reply", *reply);
    // Range byte 1 and command 0x05, checksums mended.
    for (const auto& [offset, value, name] :
         {std::tuple<size_t, uint8_t, const char*>{4, 1, "range_1"}, {2, 0x05, "code_5"}}) {
        // Each variant copies the reply and changes one byte, so the reply must be longer than
        // four bytes.
        Bytes b = *reply;
        b[offset] = value;
        // The last byte is the XOR of all bytes before it; it is zeroed first so its old value
        // does not enter the sum, e.g. bytes 0x53, 0x04 give 0x57.
        b.back() = 0;
        for (size_t i = 0; i + 1 < b.size(); ++i)
            b.back() ^= b[i];
        Save("discovery_reply", name, b);
    }
}

// Content-Length 1100 matches the 1100-byte body saved with these headers in message_reply.
const std::string kMessageHeaders =
    "HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\nContent-Length: 1100\r\n"
    "Set-Cookie: sid=4f2a; Path=/; HttpOnly\r\nSet-Cookie: lang=en\r\n\r\n";

std::string FileHeaders(const std::string& name, size_t length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nfn: " + name +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

void HttpSeeds()
{
    // Header text, then two zero bytes, then a body of exactly the declared Content-Length: 1100
    // bytes here, 2048 for the file reply.
    Save("http_headers", "message_reply", Cat(Cat(Text(kMessageHeaders), {0, 0}), Bytes(1100, 0x08)));
    Save("http_headers", "file_reply", Cat(Cat(Text(FileHeaders("pack.bin", 2048)), {0, 0}), Bytes(2048, 0x5A)));
    // No body follows, and the declared length does not fit in 32 bits.
    Save("http_headers", "odd_headers",
        Text("HTTP/1.1 201 Created\r\nContent-type:x\r\nfn:\r\nX:  \r\nContent-Length: 99999999999\r\n\r\n"));
}

Bytes Serialized(const lumorarpc::pbResponse& response)
{
    // The partial form serializes without checking that required fields are set.
    return Text(response.SerializePartialAsString());
}

// One reply record of the session target: kind, headers, body.
Bytes Reply(const std::string& headers, const Bytes& body, const Bytes& kind = {0})
{
    // A session reply record: the kind bytes (a single 0 by default), then the headers and the
    // body, each behind a Block16 length.
    return Cat(Cat(kind, Block16(Text(headers))), Block16(body));
}

Bytes MessageReply(const lumorarpc::pbResponse& response)
{
    return Reply("HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\nSet-Cookie: sid=4f2a\r\n\r\n",
        Serialized(response));
}

Bytes FileReply(const std::string& name, size_t size)
{
    // The body holds exactly size bytes, so it agrees with the Content-Length that FileHeaders
    // declares.
    return Reply(FileHeaders(name, size), Bytes(size, 0x33));
}

lumorarpc::pbResponse Commands(const std::vector<std::pair<int, Bytes>>& commands)
{
    lumorarpc::pbResponse response;
    // Each command carries a channel, given either as a character such as 'S' or as a small
    // number, and its data bytes.
    response.set_type(lumorarpc::pbResponse::ECommands);
    for (const auto& [channel, data] : commands) {
        auto* command = response.add_ifcommands();
        command->set_channel(channel);
        command->set_data(std::string(data.begin(), data.end()));
    }
    return response;
}

lumorarpc::pbResponse End()
{
    lumorarpc::pbResponse response;
    response.set_type(lumorarpc::pbResponse::EDisplayHtml);
    response.set_displayhtml("<p>Done.</p>");
    response.set_sleeptime(100);
    return response;
}

void SessionSeeds()
{
    // 15 << 2 is 60; other seeds OR small values into its low two bits, e.g. noFault | 3 is 63 and
    // noFault | 2 is 62.
    const uint8_t noFault = 15 << 2;
    const Bytes healthy{noFault, 0};
    // A server_replies seed: a two-byte header, then reply records in the order the session is to
    // consume them.
    Save("server_replies", "commands_files_end",
        Cat(Cat(Cat(Cat(healthy, MessageReply(Commands({{'S', {0x04}}, {'S', {0x14}}, {'T', {0x02}},
                                                       {4, {0x05}}, {10, {0x07, 1, 2}}}))),
                    FileReply("pack.bin", 600)),
                FileReply("dir/sub/file.txt", 300)),
            MessageReply(End())));
    Save("server_replies", "firmware_update",
        Cat(Cat(Cat(healthy, MessageReply(Commands({{'S', {0x06}}}))), FileReply("image.bin", 300)),
            MessageReply(End())));
    Save("server_replies", "in_firmware_reception",
        Cat(Cat(Bytes{noFault | 3, 0}, FileReply("image.bin", 200)), MessageReply(End())));
    lumorarpc::pbResponse error;
    error.set_type(lumorarpc::pbResponse::EError);
    error.set_error("No update for this device");
    Save("server_replies", "server_error", Cat(healthy, MessageReply(error)));
    // This record uses the kind bytes 2, 200 instead of the default single 0, and has an empty
    // body.
    Save("server_replies", "http_500", Cat(healthy, Reply("HTTP/1.1 500 Oops\r\n\r\n", {}, {2, 200})));
    Save("server_replies", "no_connection", Cat(healthy, {3, 7}));
    // Stray bytes ahead of the device's replies on channel 'S'; a corrupt interface.
    Save("server_replies", "stray_bytes",
        Cat(Cat(Bytes{1 << 6, 0}, MessageReply(Commands({{'S', {0x04}}, {'S', {0x63}}}))), MessageReply(End())));
    Save("server_replies", "corrupt_interface",
        Cat(Cat(Bytes{noFault | 2, 0}, MessageReply(Commands({{'T', {0x09}}, {4, {0x05}}}))),
            MessageReply(End())));
}

} // namespace

int main(int argc, char** argv)
{
    // Exit status 2 when the output directory is missing or extra arguments are given.
    if (argc != 2) {
        std::cerr << "usage: qv-fuzz-seeds OUTDIR\n";
        return 2;
    }
    g_out = argv[1];
    // Installs the virtual clock and silent log before any recording, so the recorded transfers'
    // timeouts and waits cost no real time.
    CFuzzEnvironment::Get();
    // The groups are independent of each other, except that a throw in DiscoverySeeds ends the run
    // before the later groups.
    LinkSeeds();
    XferSeeds();
    HidSeeds();
    DiscoverySeeds();
    HttpSeeds();
    SessionSeeds();
    return 0;
}
