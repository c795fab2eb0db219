/*
 * Sends single-code commands to the device and turns each reply into a value or an exception.
 * Every command goes through Command, which wraps code, payload and channel into a request packet
 * and hands it to Transact. Replies are checked for an error packet, the expected code or a short
 * payload before any byte is read, with PayloadByte and FetchBlock doing the bounded reads.
 * ScanNetworks alone follows its first reply with further ones read by ReadReply, under a long
 * timeout for the first and a short one after. Link failures surface as CLinkException.
 */
#include "Link.h"

#include "Exceptions.h"
#include "PingReply.h"
#include "PingRequest.h"
#include "Port.h"
#include "Utility.h"
#include "WiFiConfigRecord.h"
#include "WiFiScanRecord.h"

#include <wx/log.h>

#include <algorithm>
#include <cstring>

using lumora::CLinkException;

namespace {

enum CommandCode : uint8_t {
    kReset = 0x01,
    kVersion = 0x02,
    kState = 0x09,
    kSerialNumber = 0x04,
    kVersions = 0x14,
    kIdentify = 0x16,
    kSdDetails = 0x63,
    kSetWiFiConfig = 0xE0,
    kGetWiFiConfig = 0xE1,
    kNetDetails = 0xE2,
    kScan = 0xE3,
    kPing = 0x58,
};

// The first scan reply may take this long; after it, or after it fails, the port is set to
// kScanNextTimeoutMs, which also stays in force once the scan ends.
constexpr unsigned kScanTimeoutMs = 10000;
constexpr unsigned kScanNextTimeoutMs = 1000;
// Upper bound on the replies one scan reads, whatever Total the first record announces.
constexpr unsigned kMaxScanReplies = 256;

// Copies the first kSize payload bytes into a record; a longer payload is cut, a shorter one
// throws as an invalid response.
CWiFiScanRecord ScanRecordOf(const CLinkPacket& reply)
{
    // Nothing beyond the payload may be read.
    if (reply.Payload().Size() < CWiFiScanRecord::kSize)
        throw CLinkException(1);
    CWiFiScanRecord record;
    std::memcpy(record.bytes, reply.Payload().Data(), CWiFiScanRecord::kSize);
    return record;
}

void KeepNamed(std::vector<CWiFiScanRecord>& networks, const CWiFiScanRecord& record)
{
    // Records whose name starts with a zero byte never reach the result list.
    if (record.bytes[CWiFiScanRecord::kNameOffset] != 0)
        networks.push_back(record);
}

} // namespace

CLinkPacket CLink::Command(uint8_t channel, uint8_t code, const unsigned char* payload, uint32_t length)
{
    // The request goes out on the given channel and the matching reply comes back from Transact.
    return Transact(CLinkPacket(code, payload, length, channel));
}

// A byte the command reads but the reply lacks is an invalid response, so
// that every link failure stays an IOException.
uint8_t CLink::PayloadByte(const CLinkPacket& reply, uint32_t index)
{
    if (index >= reply.Payload().Size())
        throw CLinkException(1);
    return *reply.Payload().At(index);
}

std::string CLink::ErrorTextOf(const CLinkPacket& errorReply)
{
    // Error replies carry their error number at payload index 1; a reply too short for it throws
    // through PayloadByte instead of reading past the end.
    return GetLinkErrorText(PayloadByte(errorReply, 1));
}

void CLink::FetchBlock(uint8_t code, unsigned char* out, uint32_t size, const char* failure)
{
    const CLinkPacket reply = Command(EChDevice, code);
    // A wrong code, an error reply included, or a payload shorter than size throws with the
    // caller's text; a longer payload is accepted and cut to size.
    if (reply.Code() != code || reply.Payload().Size() < size)
        throw CLinkException(wxString(failure));
    std::memcpy(out, reply.Payload().Data(), size);
}

void CLink::ResetInterface()
{
    if (!IsAck(Command(EChInterface, kReset)))
        throw CLinkException(wxString("Failed to reset interface"));
}

void CLink::GetVersion(unsigned char version[3])
{
    const CLinkPacket reply = Command(EChInterface, kVersion);
    if (reply.Code() != kVersion)
        throw CLinkException(wxString("Failed to get version (2)"));
    // Read into a local first, so version is written only once all three bytes were present.
    unsigned char bytes[3];
    for (uint32_t i = 0; i < 3; ++i)
        bytes[i] = PayloadByte(reply, i);
    std::memcpy(version, bytes, 3);
}

uint8_t CLink::GetState()
{
    const CLinkPacket reply = Command(EChInterface, kState);
    // The error check comes first so the device's error text reaches the exception instead of a
    // bare invalid response.
    if (IsError(reply))
        throw CLinkException(0, ErrorTextOf(reply));
    if (reply.Code() != kState)
        throw CLinkException(1);
    return PayloadByte(reply, 0);
}

CLinkPacket CLink::GetSerialNumber(std::string& serial)
{
    CLinkPacket reply = Command(EChDevice, kSerialNumber);
    if (IsError(reply))
        throw CLinkException(0, ErrorTextOf(reply));
    if (reply.Code() != kSerialNumber || reply.Payload().Size() != 8)
        throw CLinkException(1);
    const unsigned char* p = reply.Payload().Data();
    if (p[1] != 0) {
        wxLogError("Unsupported range: 0x%x", unsigned{p[1]});
        throw CLinkException(1);
    }
    // Payload layout: p[0] prefix, p[1] must be zero, p[2..5] big-endian number, p[6..7] check.
    // Example: 01 00 00 01 E2 40 AB CD gives number 123456, check 0xABCD and serial
    // "01-123456-ABCD".
    const uint32_t number = uint32_t{p[2]} << 24 | uint32_t{p[3]} << 16 | uint32_t{p[4]} << 8 | p[5];
    const unsigned check = unsigned{p[6]} << 8 | p[7];
    serial = FormatString("%.2u-%.6u-%.4X", unsigned{p[0]}, number, check);
    return reply;
}

void CLink::GetVersions(unsigned char versions[10])
{
    FetchBlock(kVersions, versions, 10, "Failed to get versions");
}

void CLink::GetSdDetails(unsigned char details[31])
{
    FetchBlock(kSdDetails, details, 31, "Failed to get SD details");
}

void CLink::GetWiFiConfig(unsigned char config[65])
{
    FetchBlock(kGetWiFiConfig, config, 65, "Failed to get wifi config");
}

void CLink::GetNetDetails(unsigned char details[29])
{
    FetchBlock(kNetDetails, details, 29, "Failed to get net details");
}

void CLink::SetWiFiConfig(const CWiFiConfigRecord& config)
{
    // Any reply other than an ack throws.
    if (!IsAck(Command(EChDevice, kSetWiFiConfig, config.bytes, CWiFiConfigRecord::kSize)))
        throw CLinkException(wxString("Failed to reset interface"));
}

void CLink::Identify()
{
    const CLinkPacket reply = Command(EChDevice, kIdentify);
    // Only an error reply counts as failure; any other reply is accepted.
    if (IsError(reply))
        throw CLinkException(0, ErrorTextOf(reply));
}

void CLink::ScanNetworks(std::vector<CWiFiScanRecord>& networks)
{
    networks.clear();
    RequirePort(false);
    m_port->SetTimeout(kScanTimeoutMs);
    // The short timeout is restored even when the first command throws, so a failed scan does not
    // leave the long one on the port.
    const CLinkPacket first = [this] {
        try {
            return Command(EChDevice, kScan);
        } catch (...) {
            m_port->SetTimeout(kScanNextTimeoutMs);
            throw;
        }
    }();
    m_port->SetTimeout(kScanNextTimeoutMs);
    if (IsError(first))
        throw CLinkException(0, ErrorTextOf(first));

    CWiFiScanRecord record = ScanRecordOf(first);
    KeepNamed(networks, record);
    // A device that keeps announcing more records than its first reply did
    // would be read for ever.
    const unsigned announced = std::min<unsigned>(record.Total(), kMaxScanReplies);
    // The loop follows each record's own Index and Total until Index reaches Total - 1. Example:
    // first record Total 3, Index 0 gives announced 3; replies 1 and 2 are read, and if the second
    // still shows Index below 2, the next pass finds replies 3 and throws. In int, Total 0 gives
    // -1, so no further reply is read.
    for (unsigned replies = 1; int{record.Index()} < int{record.Total()} - 1; ++replies) {
        if (replies >= announced)
            throw CLinkException(1);
        record = ScanRecordOf(ReadReply(EChDeviceReply));
        KeepNamed(networks, record);
    }
    // Sorted by descending SortKey.
    std::sort(networks.begin(), networks.end(),
              [](const CWiFiScanRecord& a, const CWiFiScanRecord& b) { return a.SortKey() > b.SortKey(); });
}

void CLink::StartPing(const CPingRequest& request)
{
    const CLinkPacket reply = Command(EChDevice, kPing, request.bytes, CPingRequest::kSize);
    if (IsAck(reply))
        return;
    // A non-ack reply's error number sits at payload index 1; only 15 and 19 get their own texts.
    switch (PayloadByte(reply, 1)) {
    case 15: throw CLinkException(wxString("Failed to resolve domain name"));
    case 19: throw CLinkException(wxString("Ping request not available"));
    default: throw CLinkException(wxString("Failed to send ping"));
    }
}

void CLink::ReadPingReply(CPingReply& reply)
{
    const CLinkPacket packet = ReadReply(EChDeviceReply);
    // A reply with another code or a short payload leaves reply as it was, without throwing.
    if (packet.Code() == kPing && packet.Payload().Size() >= CPingReply::kSize)
        std::memcpy(reply.bytes, packet.Payload().Data(), CPingReply::kSize);
}
