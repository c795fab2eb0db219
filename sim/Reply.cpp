/*
 * Each factory starts from a default-constructed struct and sets only the fields its kind uses.
 * Fault::Matches tests a request against the fault's channel and code filters.
 */
#include "Reply.h"

namespace sim {

Reply Reply::WithPayload(Bytes payload)
{
    Reply r;
    r.payload = std::move(payload);
    return r;
}

Reply Reply::WithCode(uint8_t code, Bytes payload)
{
    Reply r;
    r.code = code;
    r.payload = std::move(payload);
    return r;
}

Reply Reply::Error(uint8_t errorCode)
{
    Reply r;
    r.kind = Kind::Error;
    r.error = errorCode;
    return r;
}

Reply Reply::Silence()
{
    Reply r;
    r.kind = Kind::Silence;
    return r;
}

Reply Reply::RawBytes(Bytes bytes)
{
    Reply r;
    r.kind = Kind::Raw;
    r.raw = std::move(bytes);
    return r;
}

Fault Fault::On(Kind kind, int channel, int code)
{
    Fault f;
    f.kind = kind;
    f.channel = channel;
    f.code = code;
    return f;
}

bool Fault::Matches(const Frame& request) const
{
    // A negative filter matches anything, so On(kind) with its defaults matches every request;
    // channel 3 with code -1 matches every code on channel 3.
    return (channel < 0 || channel == request.channel) && (code < 0 || code == request.code);
}

} // namespace sim
