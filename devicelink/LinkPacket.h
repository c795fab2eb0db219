#pragma once

#include "ByteBuffer.h"

#include <cstdint>

// One request or reply of the device link: code, channel and the bytes after
// the code. Reply packets leave the channel at 0; nothing reads it from them.
class CLinkPacket : public CKZRObject {
public:
    // A request sent on channel; a null data pointer leaves the payload empty.
    CLinkPacket(uint8_t code, const unsigned char* data, uint32_t length, uint8_t channel);
    // A reply.
    CLinkPacket(uint8_t code, const unsigned char* data, uint32_t length);
    CLinkPacket(const CLinkPacket& other) = default;
    // Copies code and payload; the channel stays as it was.
    CLinkPacket& operator=(const CLinkPacket& other);
    ~CLinkPacket() override = default;

    uint8_t Code() const { return m_code; }
    uint8_t Channel() const { return m_channel; }
    const CByteBuffer& Payload() const { return m_payload; }

private:
    uint8_t m_code;
    uint8_t m_channel = 0;
    CByteBuffer m_payload;
};
