/*
 * Checks a discovery datagram and extracts the device's prefix and serial. The length byte, XOR
 * checksum, reply code and range byte are tested in that order. Only an accepted reply updates the
 * fields that EntryText formats.
 */
#include "DiscoveryReply.h"

constexpr unsigned char CDiscoveryReply::kRequest[4];

namespace {

constexpr unsigned char kSerialNumberCode = 0x04;

} // namespace

CDiscoveryReply::Verdict CDiscoveryReply::Parse(const unsigned char* data, size_t size)
{
    if (size < kMinimumLength)
        return Verdict::Malformed;
    const size_t length = data[1];
    if (length < kMinimumLength || length > size)
        return Verdict::Malformed;
    unsigned char sum = 0;
    // XORs every frame byte before the last; the result must equal that last byte.
    for (size_t i = 0; i + 1 < length; ++i)
        sum ^= data[i];
    if (sum != data[length - 1])
        return Verdict::ChecksumFailed;
    if (data[2] != kSerialNumberCode)
        return Verdict::InvalidResponse;
    if (data[4] != 0)
        return Verdict::OtherRange;
    m_prefix = data[3];
    // Bytes 5 to 8 form a big-endian value: 00 01 E2 40 gives 123456.
    m_serial = uint32_t(data[5]) << 24 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 8 | uint32_t(data[8]);
    return Verdict::Accepted;
}

wxString CDiscoveryReply::EntryText(const wxString& senderAddress) const
{
    const wxString digits = wxString::Format("%.6u", unsigned(m_serial));
    return wxString::Format("QV%X ", unsigned(m_prefix)) + digits.Left(3) + " " + digits.Right(3) + " : " +
           senderAddress;
}
