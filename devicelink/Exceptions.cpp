/*
 * Exception messages are stored as UTF-8 and decoded to wide text, falling back to one wide
 * character per byte when the input is not valid UTF-8. Throwable keeps the message and a code,
 * and getMessage fills a wide-text cache on demand. Exception and IOException pass wxString text
 * down as UTF-8. CLinkException picks its text from the link-error type, and only type 0 can carry
 * device detail.
 */
#include "Exceptions.h"

#include <wx/intl.h>
#include <wx/string.h>

#include <cstdint>

namespace kzrutil {

namespace {

bool DecodeUtf8(const std::string& in, std::wstring& out)
{
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = p[i];
        size_t extra;
        uint32_t min;
        if (c < 0x80) { extra = 0; min = 0; }
        else if ((c & 0xE0) == 0xC0) { extra = 1; min = 0x80; c &= 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; min = 0x800; c &= 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; min = 0x10000; c &= 0x07; }
        else return false;
        // The lead byte and its continuation bytes must all lie inside the string: with i=5 and
        // extra=2, n=8 reads bytes 6 and 7, while n=7 fails.
        if (i + extra >= n)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Rejects overlong forms (C0 80 yields 0, below min 0x80), values past 0x10FFFF and UTF-16
        // surrogate values.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(static_cast<wchar_t>(c));
        i += extra + 1;
    }
    return true;
}

} // namespace

std::wstring DecodeMessageText(const std::string& utf8)
{
    std::wstring wide;
    if (DecodeUtf8(utf8, wide))
        return wide;
    wide.clear();
    for (char ch : utf8) {
        // For example, byte 0xE9 becomes signed -23 and then 0xFFE9, while bytes below 0x80 keep
        // their value.
        const auto widened = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(ch)));
        wide.push_back(static_cast<wchar_t>(widened));
    }
    return wide;
}

Throwable::Throwable(const char* message, int code)
    : m_message(message ? message : ""), m_code(code)
{
}

Throwable::Throwable(const Throwable& other)
    : CKZRObject(other), std::exception(other), m_message(other.m_message), m_code(other.m_code)
{
}

Throwable& Throwable::operator=(const Throwable& other)
{
    if (this != &other) {
        m_message = other.m_message;
        m_code = other.m_code;
        // Dropping the cache makes the next getMessage decode the new message instead of returning
        // the old text.
        m_wideMessage.clear();
    }
    return *this;
}

const wchar_t* Throwable::getMessage()
{
    // An empty message leaves the cache empty, so it is decoded again on each call.
    if (m_wideMessage.empty())
        m_wideMessage = DecodeMessageText(m_message);
    return m_wideMessage.c_str();
}

Exception::Exception(const wxString& message, int code)
    : Throwable(message.utf8_str().data(), code)
{
}

IOException::IOException(const wxString& message, int code)
    : Exception(message, code)
{
}

} // namespace kzrutil

namespace lumora {

namespace {

wxString LinkMessage(int type)
{
    switch (type) {
    case 0: return _("Link error received from interface");
    case 1: return _("Invalid response received from interface");
    case 2: return _("Interface firmware is corrupt");
    case 3: return _("Timeout while receiving data");
    default: return wxString::Format(_("Error in protocol:%d"), type);
    }
}

wxString LinkMessage(int type, const std::string& detail)
{
    // The detail is ignored for any type but 0, which takes its fixed text instead.
    if (type != 0)
        return LinkMessage(type);
    return wxString::Format(_("Link error received from interface: %s"), wxString::FromUTF8(detail));
}

} // namespace

CLinkException::CLinkException(int type)
    : IOException(LinkMessage(type), type)
{
}

CLinkException::CLinkException(int type, const std::string& detail)
    : IOException(LinkMessage(type, detail), type)
{
}

CLinkException::CLinkException(const wxString& message)
    : IOException(message, -1)
{
}

} // namespace lumora
