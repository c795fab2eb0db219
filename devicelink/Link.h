#pragma once

#include "LinkPacket.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class CPort;
class CReadDeadline;
class CSkippedBytes;
struct CPingReply;
struct CPingRequest;
struct CWiFiConfigRecord;
struct CWiFiScanRecord;

// Logs the text at message level, each character widened on its own.
void LogText(const std::string& text);

// The device link over a byte port: framed, checksummed commands and
// replies, stream channels with receive queues, the device command set and
// the file channel. Every failure is thrown (kzrutil::IOException, or
// lumora::CLinkException by type); nothing is retried.
class CLink {
public:
    enum Channel : uint8_t {
        EChInterface = 0x54, // 'T'
        EChDevice = 0x53,    // 'S'
        EChDeviceReply = 0x4D, // 'M'
        EChFile = 4,
        EChStream = 10,
    };
    enum ReplyCode : uint8_t { EReplyAck = 0xFE, EReplyError = 0xFF };

    static constexpr unsigned kMaxCommandPayload = 251;
    static constexpr unsigned kMaxStreamData = 252;
    static constexpr unsigned kMaxStreamDataCh10 = 65531;
    static constexpr unsigned kFileWriteChunk = 250;
    static constexpr unsigned kFileOpenRequestSize = 57;

    using ByteQueue = std::deque<unsigned char>;

    CLink() = default;
    CLink(const CLink&) = delete;
    CLink& operator=(const CLink&) = delete;
    ~CLink() = default; // the port is the owner's

    // Not owned; attach right after construction.
    void SetPort(CPort* port) { m_port = port; }
    CPort* Port() const { return m_port; }

    // Virtual in this slot order.
    virtual std::string GetLinkErrorText(int code);
    virtual bool IsError(const CLinkPacket& reply);
    virtual bool IsAck(const CLinkPacket& reply);
    // The "%.2u-%.6u-%.4X" text; returns the reply with its 8-byte payload.
    virtual CLinkPacket GetSerialNumber(std::string& serial);
    virtual void ResetInterface();
    // Logs prefix and each byte as two uppercase hex digits and '|'.
    virtual void DumpBytes(const std::string& prefix, const unsigned char* data, unsigned length);
    // Up to max bytes of the channel's data, reading one frame of the
    // channel first unless the queue already holds max bytes.
    virtual unsigned ReadStream(ByteQueue& queue, unsigned channel, unsigned char* buffer, unsigned max);

    // --- Frames and channels ---
    bool SendCommand(const CLinkPacket& request);
    CLinkPacket ReadReply(unsigned channel);
    // One command out, its reply back ('S' is answered on 'M').
    CLinkPacket Transact(const CLinkPacket& request);
    // One stream frame; at most 252 data bytes, or 65531 on channel 10.
    void WriteStream(unsigned channel, const unsigned char* data, unsigned length);
    // The reply to a frame sent with WriteStream.
    CLinkPacket ReceiveReply(unsigned channel);
    // The receive queue of channel 4 or 10.
    ByteQueue& ReceiveQueue(unsigned channel);

    // --- Device command set ---
    void GetVersion(unsigned char version[3]);
    uint8_t GetState();
    void GetVersions(unsigned char versions[10]);
    void GetSdDetails(unsigned char details[31]);
    void GetWiFiConfig(unsigned char config[65]);
    void GetNetDetails(unsigned char details[29]);
    void SetWiFiConfig(const CWiFiConfigRecord& config);
    void Identify();
    // Sorted by sort key, largest first; records with an empty name are left out.
    // Leaves the port's read timeout at 1000 ms.
    void ScanNetworks(std::vector<CWiFiScanRecord>& networks);
    void StartPing(const CPingRequest& request);
    // Leaves reply untouched unless a ping reply arrives.
    void ReadPingReply(CPingReply& reply);

    // --- File channel ---
    // Writes op code 2 into request[0] and sends all 57 bytes; mode 1 opens
    // a file for writing, mode 3 creates a directory.
    void FileOpen(unsigned char request[57]);
    // Sends at most 250 bytes; returns the count the device took.
    uint8_t FileWrite(const unsigned char* data, unsigned length);
    void FileClose();
    void GetCbVersion(unsigned char version[6]);
    void GetExtraInfo(unsigned char info[11]);

    static const char* FileResultText(unsigned result);

private:
    void RequirePort(bool forReading) const;
    void DropStaleInput();
    CLinkPacket ReadReplyFrame(uint8_t channel);
    uint8_t Resynchronise(uint8_t channel, uint8_t b0, uint8_t b1);
    void ReadChannelFrame(ByteQueue& queue, uint8_t channel, const unsigned char* header, unsigned headerSize);
    bool SkipPastChannelByte(uint8_t channel, CSkippedBytes& skipped, const CReadDeadline& deadline);
    void SkipToChannelByte(uint8_t channel, unsigned char* header, unsigned headerSize,
                           const CReadDeadline& deadline);
    void SkipOutOfBandFrame(const unsigned char* header, unsigned headerSize);
    void ReadFailed();
    CLinkPacket Command(uint8_t channel, uint8_t code, const unsigned char* payload = nullptr, uint32_t length = 0);
    void FetchBlock(uint8_t code, unsigned char* out, uint32_t size, const char* failure);
    uint8_t PayloadByte(const CLinkPacket& reply, uint32_t index);
    std::string ErrorTextOf(const CLinkPacket& errorReply);
    void FileRequest(const unsigned char* request, unsigned length, unsigned char* reply, unsigned replySize);

    CPort* m_port = nullptr;
    ByteQueue m_fileQueue;
    ByteQueue m_streamQueue;
    // A read failed part-way: where the port stands is no frame boundary.
    bool m_inputStale = false;
    // No whole frame read since a read failed: a header may be any bytes.
    bool m_maybeInsideFrame = false;
};
