#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>

// A device's answer to the LAN discovery request: the serial-number reply
// frame of the link, one per datagram.
class CDiscoveryReply {
public:
    enum class Verdict {
        Accepted,
        Malformed,       // length byte 0, beyond the datagram, or too small for the fields
        ChecksumFailed,
        InvalidResponse, // not a serial-number reply
        OtherRange,      // a range byte other than 0: dropped quietly
    };

    // The request: the device-channel frame of command 0x04 without payload.
    static constexpr unsigned char kRequest[4] = {0x53, 0x04, 0x04, 0x53};
    static constexpr size_t kMinimumLength = 10; // bytes 0 to 8 and the checksum

    // Reads only the size bytes of data; the fields are set when accepted.
    Verdict Parse(const unsigned char* data, size_t size);

    // "QV7 123 456 : 192.168.1.20" for prefix 7, serial 123456 and that sender.
    wxString EntryText(const wxString& senderAddress) const;

    unsigned char Prefix() const { return m_prefix; }
    uint32_t Serial() const { return m_serial; }

private:
    unsigned char m_prefix = 0;
    uint32_t m_serial = 0;
};
