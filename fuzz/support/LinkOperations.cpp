/*
 * Builds the table of link operations that the link fuzz target and the seed writer both index by
 * position. Each entry names an operation, runs it on a CLink and may name a prelude that runs
 * first. The helpers here build a file-open request, start a ping, or send a stream frame whose
 * reply a later entry reads in pieces. Where an operation promises something of its result, the
 * entry checks it and calls abort, so the fuzzer reports a broken promise as a crash. The table is
 * built once, on first call, and its order gives each link_replies seed its selector byte.
 */
#include "LinkOperations.h"

#include <Link.h>
#include <PingReply.h>
#include <PingRequest.h>
#include <WiFiConfigRecord.h>
#include <WiFiScanRecord.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Scan results must be sorted by key, largest first, and hold names only.
void CheckScan(const std::vector<CWiFiScanRecord>& networks)
{
    for (size_t i = 0; i < networks.size(); ++i) {
        // A record whose name starts with a zero byte counts as a record with no name.
        if (networks[i].bytes[CWiFiScanRecord::kNameOffset] == 0)
            std::abort();
        // Neighbours with equal keys pass; only a rise from one record to the next aborts.
        if (i && networks[i - 1].SortKey() < networks[i].SortKey())
            std::abort();
    }
}

void FileOpen(CLink& link, unsigned char mode, const char* path)
{
    // Zero-initialised: byte 0 stays zero and the path is followed by zeros; the path must fit in
    // the request after its first two bytes.
    unsigned char request[CLink::kFileOpenRequestSize] = {};
    request[1] = mode;
    std::memcpy(request + 2, path, std::strlen(path));
    link.FileOpen(request);
}

void StartPing(CLink& link)
{
    CPingRequest request;
    link.StartPing(request);
}

void OpenFile(CLink& link)
{
    FileOpen(link, 1, "/dir/file.bin");
}

// A frame whose reply the device sends on the stream channel.
void AskCbVersion(CLink& link)
{
    // Sent on the file channel; the stream_4_piece entry then reads the reply from that channel's
    // queue.
    const unsigned char request[] = {0x05};
    link.WriteStream(CLink::EChFile, request, 1);
}

void AskEcho(CLink& link)
{
    const unsigned char request[] = {0x07, 1, 2, 3, 4, 5, 6};
    link.WriteStream(CLink::EChStream, request, sizeof request);
}

// A stream reply as the relay of a server command reads it.
void StreamReply(CLink& link, unsigned channel, const unsigned char* data, unsigned length)
{
    // The reply is read and dropped: only the parsing done by ReceiveReply is exercised.
    link.WriteStream(channel, data, length);
    const CLinkPacket reply = link.ReceiveReply(channel);
    (void)reply;
}

} // namespace

const std::vector<LinkOperation>& LinkOperations()
{
    // A function-local static, so the table is built once; because seeds select entries by index,
    // inserting or reordering entries changes what existing seeds run.
    static const std::vector<LinkOperation> operations = {
        {"reset", [](CLink& l) { l.ResetInterface(); }, nullptr},
        {"version", [](CLink& l) { unsigned char v[3]; l.GetVersion(v); }, nullptr},
        {"state", [](CLink& l) { l.GetState(); }, nullptr},
        {"serial_number", [](CLink& l) {
            std::string serial;
            const CLinkPacket reply = l.GetSerialNumber(serial);
            // The reply payload must be exactly 8 bytes and the decoded serial at least 14
            // characters long.
            if (reply.Payload().Size() != 8 || serial.size() < 14)
                std::abort();
        }, nullptr},
        {"versions", [](CLink& l) { unsigned char v[10]; l.GetVersions(v); }, nullptr},
        {"sd_details", [](CLink& l) { unsigned char d[31]; l.GetSdDetails(d); }, nullptr},
        {"wifi_config", [](CLink& l) { unsigned char c[65]; l.GetWiFiConfig(c); }, nullptr},
        {"net_details", [](CLink& l) { unsigned char d[29]; l.GetNetDetails(d); }, nullptr},
        {"set_wifi_config", [](CLink& l) { CWiFiConfigRecord config; l.SetWiFiConfig(config); }, nullptr},
        {"identify", [](CLink& l) { l.Identify(); }, nullptr},
        {"scan", [](CLink& l) {
            std::vector<CWiFiScanRecord> networks;
            l.ScanNetworks(networks);
            CheckScan(networks);
        }, nullptr},
        {"start_ping", [](CLink& l) { CPingRequest request; l.StartPing(request); }, nullptr},
        {"ping_reply", [](CLink& l) { CPingReply reply; l.ReadPingReply(reply); }, StartPing},
        {"make_directory", [](CLink& l) { FileOpen(l, 3, "/dir"); }, nullptr},
        {"open_file", [](CLink& l) { FileOpen(l, 1, "/dir/file.bin"); }, nullptr},
        {"write_file", [](CLink& l) {
            const std::vector<unsigned char> data(600, 0x5A);
            // 600 bytes are offered; the call may report writing fewer, but never more than one
            // chunk.
            if (l.FileWrite(data.data(), static_cast<unsigned>(data.size())) > CLink::kFileWriteChunk)
                std::abort();
        }, OpenFile},
        {"close_file", [](CLink& l) { l.FileClose(); }, OpenFile},
        {"cb_version", [](CLink& l) { unsigned char v[6]; l.GetCbVersion(v); }, nullptr},
        {"extra_info", [](CLink& l) { unsigned char i[11]; l.GetExtraInfo(i); }, nullptr},
        {"relay_S", [](CLink& l) { const unsigned char c[] = {0x04}; StreamReply(l, CLink::EChDevice, c, 1); }, nullptr},
        {"relay_T", [](CLink& l) { const unsigned char c[] = {0x02}; StreamReply(l, CLink::EChInterface, c, 1); }, nullptr},
        {"relay_4", [](CLink& l) { const unsigned char c[] = {0x05}; StreamReply(l, CLink::EChFile, c, 1); }, nullptr},
        {"relay_10", [](CLink& l) { const unsigned char c[] = {0x07, 1, 2, 3}; StreamReply(l, CLink::EChStream, c, 4); }, nullptr},
        {"stream_4_piece", [](CLink& l) {
            // Taken in small pieces: bytes beyond the piece stay queued.
            unsigned char piece[2];
            // A piece larger than the two-byte buffer would mean the read overran it; bytes beyond
            // the piece must stay queued instead.
            if (l.ReadStream(l.ReceiveQueue(CLink::EChFile), CLink::EChFile, piece, 2) > 2)
                std::abort();
        }, AskCbVersion},
        {"stream_10_piece", [](CLink& l) {
            unsigned char piece[3];
            if (l.ReadStream(l.ReceiveQueue(CLink::EChStream), CLink::EChStream, piece, 3) > 3)
                std::abort();
        }, AskEcho},
    };
    return operations;
}
