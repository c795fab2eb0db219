#pragma once

#include "KZRObject.h"

#include <cstdint>

class CPort;
class CTransferListener;

// CRC-16/XMODEM of one 128-byte block.
uint16_t XferCrc16(const unsigned char* data);

// Sends an image by XMODEM (128-byte blocks, CRC-16 or checksum as the
// receiver asks), unframed, straight on a port.
class CXfer : public CKZRObject {
public:
    enum Result : int32_t {
        kCancelled = -1,   // the receiver sent CAN twice
        kNoStart = -2,     // no start byte in 16 attempts
        kBlockFailed = -4, // short block write, or 25 failed tries of one block
        kEndFailed = -5,   // EOT never acknowledged, or garbage in strict mode
    };

    static constexpr unsigned char kSoh = 0x01, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18, kFiller = 0x1A;

    // Not owned; may be null.
    void SetListener(CTransferListener* listener) { m_listener = listener; }
    // Any reply byte but ACK, NAK and CAN ends the transfer.
    void SetStrict(bool strict) { m_strict = strict; }
    // Bytes acknowledged so far in the current transfer.
    int32_t Count() const { return m_count; }

    // The count on success (128 per acknowledged block), else a Result.
    // Port failures pass through.
    int32_t Send(CPort* port, const unsigned char* image, int32_t length);
    // Discards input until a read brings nothing or a byte of 0x80 or more,
    // the port's read timeout has passed since it began, or the exit comes.
    void FlushInput(CPort* port);
    // Drops what the device sent before a transfer (prompts, late replies)
    // with the port's read timeout in force: single bytes until a read
    // brings nothing, boundMs have passed since the drain began, or the
    // exit comes. What was dropped is logged by length, channel and code.
    static void DrainInput(CPort* port, int boundMs);

private:
    enum class Answer { Ack, Retry, Cancelled, Abort };

    bool ReadByte(CPort* port, unsigned char& byte);
    void WriteByte(CPort* port, unsigned char byte);
    void ReportSent(int count);
    int32_t Start(CPort* port, bool& crc);
    Answer ReadAnswer(CPort* port);
    int32_t SendBlocks(CPort* port, const unsigned char* image, int32_t length, bool crc);
    int32_t Finish(CPort* port);
    int32_t GiveUp(CPort* port, int32_t result);

    int32_t m_count = 0;
    CTransferListener* m_listener = nullptr;
    bool m_strict = false;
};
