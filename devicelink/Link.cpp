#include "Link.h"

#include "Exceptions.h"
#include "Port.h"
#include "ReadDeadline.h"
#include "SkippedBytes.h"
#include "Utility.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <algorithm>
#include <vector>

using kzrutil::IOException;
using lumora::CLinkException;

namespace {

unsigned char XorOf(const unsigned char* data, size_t length, unsigned char seed = 0)
{
    for (size_t i = 0; i < length; ++i)
        seed ^= data[i];
    return seed;
}

uint8_t ReplyChannelOf(unsigned channel)
{
    const auto ch = static_cast<uint8_t>(channel);
    return ch == CLink::EChDevice ? uint8_t{CLink::EChDeviceReply} : ch;
}

} // namespace

void LogText(const std::string& text)
{
    if (!wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
        return;
    wxString wide;
    wide.reserve(text.size());
    for (char ch : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(ch));
    wxLogMessage("%s", wide);
}

std::string CLink::GetLinkErrorText(int code)
{
    wxString text;
    switch (code) {
    case 1: text = _("Invalid link command"); break;
    case 4: text = _("Receive timeout"); break;
    case 9: text = _("Invalid sync byte"); break;
    case 15: text = _("Failed to resolve domain name"); break;
    default: text = _("Unknown link error"); break;
    }
    return text.utf8_string();
}

bool CLink::IsError(const CLinkPacket& reply)
{
    return reply.Code() == EReplyError;
}

bool CLink::IsAck(const CLinkPacket& reply)
{
    return reply.Code() == EReplyAck;
}

void CLink::RequirePort(bool forReading) const
{
    if (m_port)
        return;
    if (forReading)
        throw IOException(_("Port not initialized"));
    throw IOException("Port not initialized");
}

// A read that failed part-way leaves the rest of its frame behind (the port
// keeps what it had received, and the device may have sent more since): a
// reader starting there would take payload bytes for a header. What has
// arrived by the next request is dropped, then, without waiting for more.
void CLink::DropStaleInput()
{
    if (!m_inputStale)
        return;
    m_inputStale = false;
    const int timeout = m_port->Timeout();
    struct Restore {
        CPort* port;
        int timeout;
        ~Restore() { port->SetTimeout(timeout); }
    } restore{m_port, timeout};
    m_port->SetTimeout(0);
    const CSkippedBytes dropped = CSkippedBytes::Drain(*m_port, timeout);
    if (dropped.Count())
        LogText("Dropped after a failed read: " + dropped.Describe());
}

bool CLink::SendCommand(const CLinkPacket& request)
{
    RequirePort(false);
    const uint32_t n = request.Payload().Size();
    if (n > kMaxCommandPayload)
        throw IOException(wxString::Format("Command too long: %u payload bytes", n));
    DropStaleInput();
    std::vector<unsigned char> frame(n + 4);
    frame[0] = request.Channel();
    frame[1] = static_cast<unsigned char>(n + 4);
    frame[2] = request.Code();
    if (n)
        std::copy(request.Payload().Data(), request.Payload().Data() + n, frame.begin() + 3);
    frame[n + 3] = XorOf(frame.data(), n + 3);
    const int size = static_cast<int>(frame.size());
    if (m_port->Write(frame.data(), size) != size)
        throw IOException("Write error");
    return true;
}

// Skips bytes up to the channel byte; returns the length byte after it. A
// device that keeps talking without ever sending the channel byte would hold
// the search for good, so it gives up once the port's read timeout has
// passed since it began, or at the exit, as if a read had failed.
uint8_t CLink::Resynchronise(uint8_t channel, uint8_t b0, uint8_t b1)
{
    CSkippedBytes skipped;
    skipped.Add(b0);
    const auto log = [&skipped]() { LogText("Extra bytes while draining stream: " + skipped.Describe()); };
    const auto fail = [&log]() {
        log();
        throw IOException("Read error(2)");
    };
    if (b1 != channel) {
        skipped.Add(b1);
        if (!SkipPastChannelByte(channel, skipped, CReadDeadline(m_port->Timeout())))
            fail();
    }
    unsigned char length = 0;
    if (m_port->Read(&length, 1) != 1)
        fail();
    log();
    return length;
}

// Reads up to and including the channel byte, counting the bytes before it;
// false when the port gives no byte or the deadline passes first.
bool CLink::SkipPastChannelByte(uint8_t channel, CSkippedBytes& skipped, const CReadDeadline& deadline)
{
    for (;;) {
        unsigned char byte = 0;
        if (m_port->Read(&byte, 1) != 1)
            return false;
        if (byte == channel)
            return true;
        skipped.Add(byte);
        if (deadline.Over())
            return false;
    }
}

CLinkPacket CLink::ReadReply(unsigned channel)
{
    RequirePort(true);
    try {
        CLinkPacket reply = ReadReplyFrame(static_cast<uint8_t>(channel));
        m_maybeInsideFrame = false;
        return reply;
    } catch (...) {
        ReadFailed();
        throw;
    }
}

void CLink::ReadFailed()
{
    m_inputStale = true;
    m_maybeInsideFrame = true;
}

CLinkPacket CLink::ReadReplyFrame(uint8_t ch)
{
    unsigned char header[2];
    if (m_port->Read(header, 2) != 2)
        throw IOException("Timeout while reading");
    const uint8_t length = header[0] == ch ? header[1] : Resynchronise(ch, header[0], header[1]);

    unsigned char code;
    if (m_port->Read(&code, 1) != 1)
        throw IOException("Read error(3)");
    if (length < 4)
        throw IOException("Response read error");
    std::vector<unsigned char> payload(length - 4u);
    const int n = static_cast<int>(payload.size());
    if (n > 0 && m_port->Read(payload.data(), static_cast<unsigned>(n)) != n)
        throw IOException("Response read error");
    unsigned char checksum;
    if (m_port->Read(&checksum, 1) != 1)
        throw IOException("Read error(4)");
    const unsigned char head[3] = {ch, length, code};
    if (XorOf(payload.data(), payload.size(), XorOf(head, 3)) != checksum)
        throw IOException("Checksum failed");
    return CLinkPacket(code, payload.data(), static_cast<uint32_t>(payload.size()));
}

CLinkPacket CLink::Transact(const CLinkPacket& request)
{
    SendCommand(request);
    return ReadReply(ReplyChannelOf(request.Channel()));
}

void CLink::WriteStream(unsigned channel, const unsigned char* data, unsigned length)
{
    RequirePort(false);
    const auto ch = static_cast<uint8_t>(channel);
    const bool wide = ch == EChStream;
    const unsigned limit = wide ? kMaxStreamDataCh10 : kMaxStreamData;
    if (length > limit)
        throw IOException(wxString::Format("Stream data too long: %u bytes on channel %u", length, unsigned{ch}));
    DropStaleInput();
    const unsigned headerSize = wide ? 3 : 2;
    const unsigned total = headerSize + length + 1;
    std::vector<unsigned char> frame(total);
    frame[0] = ch;
    frame[1] = static_cast<unsigned char>(total & 0xFF);
    if (wide)
        frame[2] = static_cast<unsigned char>(total >> 8);
    if (length)
        std::copy(data, data + length, frame.begin() + headerSize);
    frame[total - 1] = XorOf(frame.data(), total - 1);
    m_port->Write(frame.data(), static_cast<int>(total));
}

// A frame of the channel: its data go to the back of the queue.
void CLink::ReadChannelFrame(ByteQueue& queue, uint8_t channel, const unsigned char* header, unsigned headerSize)
{
    unsigned length = header[1];
    if (channel == EChStream)
        length += 256u * header[2];
    const unsigned bodySize = (length - headerSize) & 0xFFFF;
    std::vector<unsigned char> body(bodySize);
    if (bodySize) {
        const int got = m_port->Read(body.data(), bodySize);
        if (got != static_cast<int>(bodySize)) {
            // Not the body's size: the header may be bytes of another frame.
            wxLogError("Read %d bytes, expected more", got);
            throw IOException("Timeout while reading (2)");
        }
    }
    if (XorOf(body.data(), body.size(), XorOf(header, headerSize)) != 0) {
        queue.clear();
        throw IOException("Checksum failed");
    }
    if (bodySize > 1)
        queue.insert(queue.end(), body.begin(), body.end() - 1);
}

// After a read that failed part-way the reader may stand inside a frame
// whose rest came too late for the drop ahead of the request (a wifi
// configuration reply cut in its key): a header of another channel is then
// any bytes of that frame, and following its length would make what is
// skipped, logged and read next depend on them. The bytes up to the channel
// byte are skipped instead, as ahead of a reply; on return the header is read
// from the channel byte on.
void CLink::SkipToChannelByte(uint8_t channel, unsigned char* header, unsigned headerSize,
                              const CReadDeadline& deadline)
{
    CSkippedBytes skipped;
    const auto log = [&skipped]() { LogText("Extra bytes while draining stream: " + skipped.Describe()); };
    const auto fail = [&log]() {
        log();
        throw CLinkException(3);
    };
    unsigned kept = 0;
    for (unsigned i = 0; i < headerSize; ++i) {
        if (kept == 0 && header[i] != channel)
            skipped.Add(header[i]);
        else
            header[kept++] = header[i];
    }
    if (kept == 0) {
        if (!SkipPastChannelByte(channel, skipped, deadline))
            fail();
        header[kept++] = channel;
    }
    const unsigned rest = headerSize - kept;
    if (rest && m_port->Read(header + kept, rest) != static_cast<int>(rest))
        fail();
    log();
}

// A frame of another channel: logged and dropped, unless it reports an error.
void CLink::SkipOutOfBandFrame(const unsigned char* header, unsigned headerSize)
{
    wxLogError("OOB data received!");
    const unsigned length = header[1];
    // Too short to hold its code byte: reading length - header bytes would
    // mean a negative count.
    if (length < 3)
        throw CLinkException(1);
    // The code byte is the last header byte on channel 10, else the first
    // of the rest.
    std::vector<unsigned char> frame(header + 2, header + headerSize);
    const unsigned rest = length - headerSize;
    if (rest) {
        const size_t start = frame.size();
        frame.resize(start + rest);
        if (m_port->Read(frame.data() + start, rest) != static_cast<int>(rest))
            throw IOException("Timeout while reading (3)");
    }
    // No channel or code byte is told. The count is that of the bytes
    // skipped: the reader stands at a frame boundary here (a reader that may
    // stand inside a frame never follows a length, see SkipToChannelByte).
    LogText(FormatString("OOB Data: %u bytes", length));
    if (frame[0] == EReplyError)
        throw CLinkException(0);
}

unsigned CLink::ReadStream(ByteQueue& queue, unsigned channel, unsigned char* buffer, unsigned max)
{
    RequirePort(true);
    const auto ch = static_cast<uint8_t>(channel);
    const unsigned headerSize = ch == EChStream ? 3 : 2;
    if (queue.size() < max) {
        // Frames of other channels end the read as the timeout does once it
        // has passed since the read began: a device may send them for good.
        const CReadDeadline deadline(m_port->Timeout());
        try {
            for (;;) {
                unsigned char header[3];
                if (m_port->Read(header, headerSize) != static_cast<int>(headerSize))
                    throw CLinkException(3);
                if (header[0] != ch && m_maybeInsideFrame)
                    SkipToChannelByte(ch, header, headerSize, deadline);
                if (header[0] == ch) {
                    ReadChannelFrame(queue, ch, header, headerSize);
                    break;
                }
                SkipOutOfBandFrame(header, headerSize);
                if (deadline.Over())
                    throw CLinkException(3);
            }
            m_maybeInsideFrame = false;
        } catch (...) {
            ReadFailed();
            throw;
        }
    }
    const unsigned count = static_cast<unsigned>(std::min<size_t>(max, queue.size()));
    std::copy(queue.begin(), queue.begin() + count, buffer);
    queue.erase(queue.begin(), queue.begin() + count);
    return count;
}

CLink::ByteQueue& CLink::ReceiveQueue(unsigned channel)
{
    switch (static_cast<uint8_t>(channel)) {
    case EChFile: return m_fileQueue;
    case EChStream: return m_streamQueue;
    default: throw kzrutil::Exception(wxString::Format("No receive queue for channel %u", channel & 0xFF));
    }
}

CLinkPacket CLink::ReceiveReply(unsigned channel)
{
    const auto ch = static_cast<uint8_t>(channel);
    if (ch != EChFile && ch != EChStream)
        return ReadReply(ReplyChannelOf(ch));
    unsigned char buffer[512];
    const unsigned count = ReadStream(ReceiveQueue(ch), ch, buffer, sizeof buffer);
    if (count == 0)
        throw CLinkException(3);
    return CLinkPacket(buffer[0], buffer + 1, count - 1);
}

void CLink::DumpBytes(const std::string& prefix, const unsigned char* data, unsigned length)
{
    std::string line = prefix;
    for (unsigned i = 0; i < length; ++i)
        line += FormatString("%.2X|", data[i]);
    LogText(line);
}
