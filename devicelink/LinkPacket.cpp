/*
 * Builds device link packets by copying the given bytes into the payload; assignment copies code
 * and payload but leaves the target's channel unchanged.
 */
#include "LinkPacket.h"

CLinkPacket::CLinkPacket(uint8_t code, const unsigned char* data, uint32_t length, uint8_t channel)
    : m_code(code), m_channel(channel)
{
    m_payload.Append(data, length);
}

CLinkPacket::CLinkPacket(uint8_t code, const unsigned char* data, uint32_t length)
    : m_code(code)
{
    m_payload.Append(data, length);
}

CLinkPacket& CLinkPacket::operator=(const CLinkPacket& other)
{
    if (this != &other) {
        m_code = other.m_code;
        m_payload = other.m_payload;
    }
    return *this;
}
