#pragma once

#include "Frame.h"

#include <optional>

namespace sim {

// A scripted answer to a command, in place of the device's own.
struct Reply {
    enum class Kind { Payload, Error, Silence, Raw };

    Kind kind = Kind::Payload;
    std::optional<uint8_t> code; // reply code; the command's own when unset
    Bytes payload;
    uint8_t error = 0;           // device error code of an error reply
    Bytes raw;                   // bytes sent as they are

    static Reply WithPayload(Bytes payload);
    static Reply WithCode(uint8_t code, Bytes payload = {});
    static Reply Ack() { return WithCode(kReplyAck); }
    static Reply Error(uint8_t errorCode);
    static Reply Silence();
    static Reply RawBytes(Bytes bytes);
};

// A departure from the normal answer, aimed at the next frames that match.
struct Fault {
    enum class Kind {
        StrayBefore,     // bytes ahead of the reply
        StrayAfter,      // bytes after the reply
        OutOfBandBefore, // a frame of another channel ahead of the reply (bytes: the whole frame)
        BadChecksum,     // the reply's checksum byte is wrong
        Truncate,        // only the first `keep` bytes of the reply go out
        Delay,           // the reply goes out delayMs late
        Silence,         // no reply at all
        Vanish           // the device drops off the bus instead of answering
    };

    Kind kind = Kind::Silence;
    int channel = -1;    // request channel to match; -1 any
    int code = -1;       // request code to match; -1 any
    Bytes bytes;
    size_t keep = 0;
    unsigned delayMs = 0;
    unsigned times = 1;  // matching frames it applies to; 0 every one from now on
    unsigned after = 0;  // matching frames let through untouched first

    static Fault On(Kind kind, int channel = -1, int code = -1);
    Fault& With(Bytes b) { bytes = std::move(b); return *this; }
    Fault& Keep(size_t n) { keep = n; return *this; }
    Fault& DelayMs(unsigned ms) { delayMs = ms; return *this; }
    Fault& Times(unsigned n) { times = n; return *this; }
    Fault& After(unsigned n) { after = n; return *this; }
    bool Matches(const Frame& request) const;
};

} // namespace sim
