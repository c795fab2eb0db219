/*
 * Sends a byte image by XMODEM. Send zeroes m_count, then Start waits for the receiver's mode
 * byte, SendBlocks sends numbered 128-byte blocks until each is acknowledged, and Finish ends with
 * EOT; the first step that fails returns its negative result. Every byte read and written is
 * reported to the optional listener one byte at a time. When the sender abandons the transfer it
 * sends three CANs and flushes the input; a double CAN from the receiver is acknowledged and
 * flushed instead.
 */
#include "Xfer.h"

#include "Port.h"
#include "ReadDeadline.h"
#include "SkippedBytes.h"
#include "TransferListener.h"
#include "Utility.h"

#include <wx/log.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr int kBlockData = 128;
constexpr int kStartAttempts = 16;
constexpr int kBlockTries = 25;
constexpr int kEotTries = 10;

// CRC-16 table for polynomial 0x1021, with bits shifted in from the top.
std::array<uint16_t, 256> MakeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

bool IsCrcStart(unsigned char byte)
{
    return byte == 'C' || byte == 'D' || byte == 'F';
}

} // namespace

uint16_t XferCrc16(const unsigned char* data)
{
    static const std::array<uint16_t, 256> table = MakeCrcTable();
    uint16_t crc = 0;
    for (int i = 0; i < kBlockData; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

// A byte of 0x80 or more counts as no byte at all, though it was received.
bool CXfer::ReadByte(CPort* port, unsigned char& byte)
{
    if (port->Read(&byte, 1) != 1)
        return false;
    if (m_listener)
        m_listener->OnByteReceived();
    // The listener hears of every received byte, high ones included.
    return byte < 0x80;
}

void CXfer::ReportSent(int count)
{
    if (!m_listener)
        return;
    for (int i = 0; i < count; ++i)
        m_listener->OnByteSent();
}

void CXfer::WriteByte(CPort* port, unsigned char byte)
{
    const int written = port->Write(&byte, 1);
    // One byte counts as sent whenever the port reports any bytes written.
    ReportSent(written > 0 ? 1 : 0);
}

void CXfer::FlushInput(CPort* port)
{
    const CReadDeadline deadline(port->Timeout());
    unsigned char byte;
    // Each read may wait for the port timeout, so the flush can run one read past the deadline.
    while (ReadByte(port, byte) && !deadline.Over()) {
    }
}

void CXfer::DrainInput(CPort* port, int boundMs)
{
    const CSkippedBytes dropped = CSkippedBytes::Drain(*port, boundMs);
    if (dropped.Count())
        wxLogMessage("%s", "Dropped before the transfer: " + dropped.Describe());
}

int32_t CXfer::GiveUp(CPort* port, int32_t result)
{
    for (int i = 0; i < 3; ++i)
        WriteByte(port, kCan);
    FlushInput(port);
    return result;
}

// 0 once the receiver has chosen the mode, else the result to return.
int32_t CXfer::Start(CPort* port, bool& crc)
{
    // Each attempt is one read; a silent, high or unknown byte uses the attempt up.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        unsigned char byte;
        if (!ReadByte(port, byte))
            continue;
        if (IsCrcStart(byte) || byte == kNak) {
            // 'C', 'D' or 'F' selects CRC-16, and NAK selects the one-byte checksum.
            crc = byte != kNak;
            return 0;
        }
        // A CAN followed by any other byte is ignored, and that second byte is consumed.
        if (byte == kCan && ReadByte(port, byte) && byte == kCan) {
            WriteByte(port, kAck);
            FlushInput(port);
            return kCancelled;
        }
    }
    return GiveUp(port, kNoStart);
}

CXfer::Answer CXfer::ReadAnswer(CPort* port)
{
    unsigned char byte;
    // An empty or high first read gets one more read before the block is retried.
    if (!ReadByte(port, byte) && !ReadByte(port, byte))
        return Answer::Retry;
    switch (byte) {
    case kAck:
        return Answer::Ack;
    case kNak:
        wxLogMessage("Xfer received NAK");
        return Answer::Retry;
    case kCan:
        wxLogMessage("Xfer received CAN");
        if (ReadByte(port, byte) && byte == kCan) {
            WriteByte(port, kAck);
            FlushInput(port);
            return Answer::Cancelled;
        }
        return Answer::Retry;
    default:
        // The byte comes from the device: it is an argument, never a format.
        wxLogMessage("%s", FormatString("Xfer received garbage: %x (%c)", byte, byte));
        // Outside strict mode, garbage is treated like a NAK.
        return m_strict ? Answer::Abort : Answer::Retry;
    }
}

int32_t CXfer::SendBlocks(CPort* port, const unsigned char* image, int32_t length, bool crc)
{
    // The block is SOH, the block number, its complement, 128 data bytes, then two CRC bytes or
    // one checksum byte.
    const int blockSize = crc ? 133 : 132;
    unsigned char block[133];
    unsigned char number = 1;
    // remaining is recounted from m_count. For length 200 the blocks carry 128, then 72 plus
    // filler, and the loop stops at -56. A length that is a multiple of 128, 0 included, gets one
    // extra block of filler alone.
    for (int64_t remaining = length; remaining >= 0; remaining = int64_t{length} - m_count) {
        const int take = remaining < kBlockData ? static_cast<int>(remaining) : kBlockData;
        unsigned char* data = block + 3;
        std::memset(data, 0, kBlockData);
        if (take > 0)
            std::memcpy(data, image + m_count, static_cast<size_t>(take));
        // The filler goes in the first unused byte; the rest stays zero.
        if (take < kBlockData)
            data[take] = kFiller;
        block[0] = kSoh;
        block[1] = number;
        // Number 1 carries 254 here; after 255 the number wraps to 0.
        block[2] = static_cast<unsigned char>(255 - number);
        if (crc) {
            const uint16_t sum = XferCrc16(data);
            block[131] = static_cast<unsigned char>(sum >> 8);
            block[132] = static_cast<unsigned char>(sum & 0xFF);
        } else {
            unsigned sum = 0;
            for (int i = 0; i < kBlockData; ++i)
                sum += data[i];
            block[131] = static_cast<unsigned char>(sum & 0xFF);
        }

        bool acked = false;
        for (int attempt = 0; attempt < kBlockTries && !acked; ++attempt) {
            const int written = port->Write(block, blockSize);
            ReportSent(written > 0 ? std::min(written, blockSize) : 0);
            // A short write ends the transfer at once, without sending CANs.
            if (written != blockSize)
                return kBlockFailed;
            switch (ReadAnswer(port)) {
            case Answer::Ack: acked = true; break;
            case Answer::Retry: break;
            case Answer::Cancelled: return kCancelled;
            case Answer::Abort: return kEndFailed;
            }
        }
        if (!acked)
            return GiveUp(port, kBlockFailed);
        m_count += kBlockData;
        ++number;
    }
    return 0;
}

int32_t CXfer::Finish(CPort* port)
{
    for (int attempt = 0; attempt < kEotTries; ++attempt) {
        WriteByte(port, kEot);
        unsigned char byte;
        // Any reply but ACK, or none, sends EOT again; ten failures return kEndFailed without
        // sending CANs.
        if (ReadByte(port, byte) && byte == kAck)
            return m_count;
    }
    return kEndFailed;
}

int32_t CXfer::Send(CPort* port, const unsigned char* image, int32_t length)
{
    m_count = 0;
    bool crc = true;
    if (const int32_t failed = Start(port, crc))
        return failed;
    if (const int32_t failed = SendBlocks(port, image, length, crc))
        return failed;
    return Finish(port);
}
