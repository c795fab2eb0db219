/*
 * Turns raw device bytes into displayable text and formats serial numbers for display. DeviceText
 * scans up to the first NUL or max bytes. It asks Utf8Sequence for each well-formed sequence and
 * writes malformed bytes and control characters as hex escapes. EscapeHtml then prepares any text
 * for embedding in a page.
 */
#include "DeviceText.h"

namespace {

// Length of the valid UTF-8 sequence at bytes (at most left bytes), with its
// code point; 0 when there is none.
size_t Utf8Sequence(const unsigned char* bytes, size_t left, wxUint32& codePoint)
{
    const unsigned char lead = bytes[0];
    size_t length;
    wxUint32 minimum;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // The lead byte fixes the sequence length and keeps its payload bits. minimum rejects
        // overlong forms: C0 80 decodes to 0, which is below 0x80, so it is refused.
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (length > left)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    // Surrogate halves and values above 0x10FFFF are not Unicode scalar values, so they count as
    // invalid.
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < minimum || codePoint > 0x10FFFF || surrogate)
        return 0;
    return length;
}

bool IsControl(wxUint32 codePoint)
{
    // Matches the C0 controls, DEL and the C1 range 0x80 to 0x9F.
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
}

} // namespace

wxString DeviceText(const unsigned char* bytes, size_t max)
{
    size_t end = 0;
    while (end < max && bytes[end] != 0)
        ++end;
    wxString text;
    for (size_t at = 0; at < end;) {
        wxUint32 codePoint = 0;
        const size_t length = Utf8Sequence(bytes + at, end - at, codePoint);
        if (length == 0) {
            // Only the first bad byte is escaped and decoding resumes at the next byte, so the
            // bytes E2 41 show as \xE2 followed by A.
            text += wxString::Format("\\x%02X", bytes[at]);
            ++at;
            continue;
        }
        // The backslash is doubled so a literal \x sent by the device cannot be mistaken for an
        // escape made here.
        if (codePoint == '\\')
            text += "\\\\";
        else if (IsControl(codePoint))
            for (size_t i = 0; i < length; ++i)
                text += wxString::Format("\\x%02X", bytes[at + i]);
        else
            text += wxString::FromUTF8(reinterpret_cast<const char*>(bytes + at), length);
        at += length;
    }
    return text;
}

wxString EscapeHtml(const wxString& text)
{
    wxString escaped;
    escaped.reserve(text.length());
    for (wxUniChar c : text) {
        switch (c.GetValue()) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

wxString FormatSerialNumber(const wxString& serial)
{
    // Takes character 1, characters 3 to 5 and characters 6 to 8. Mid clamps to the string's
    // length, so a short serial gives shorter or empty parts.
    return "QV" + serial.Mid(1, 1) + " " + serial.Mid(3, 3) + " " + serial.Mid(6, 3);
}
