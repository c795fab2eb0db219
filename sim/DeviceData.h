#pragma once

#include "Frame.h"

#include <array>
#include <deque>
#include <string>

namespace sim {

// What the firmware is up to.
enum class Firmware {
    Healthy,    // every command works
    NeedsReset, // device commands but the serial number fail until a reset
    Corrupt     // likewise until a firmware image has been received; the file channel answers errors
};

// One network a scan reports.
struct ScanNetwork {
    Bytes name;           // up to 33 bytes as they go out; 33 non-NUL bytes leave no terminator
    uint8_t security = 2;
    uint8_t key = 0x80;   // the sort key
};

// How the device answers one ping of a request.
struct PingOutcome {
    enum class Kind {
        Answer,   // status 1 with the time
        TimedOut, // status 0, time 0xFFFF
        Lost,     // status 2, time as given
        Foreign,  // a reply of another kind (code 0x59) in its place
        Silent    // no reply
    };
    Kind kind = Kind::Answer;
    uint16_t timeMs = 12;
    int secondTimeMs = -1; // the reply's second time value; timeMs when negative
};

// Interface states (the state command's byte).
constexpr uint8_t kStateReady = 4;
constexpr uint8_t kStateCorrupt = 1;

// What the device answers with; tests change it through Device::Update.
struct DeviceData {
    // Serial-number reply payload: prefix, range byte, 32-bit number and
    // 16-bit group, big-endian (01-123456-12AB).
    Bytes serial{0x01, 0x00, 0x00, 0x01, 0xE2, 0x40, 0x12, 0xAB};
    std::array<uint8_t, 3> version{2, 6, 1};
    Firmware firmware = Firmware::Healthy;
    // State byte per firmware state; healthy and needing a reset both
    // answer the state that the update check resets twice.
    uint8_t readyState = kStateReady;
    uint8_t corruptState = kStateCorrupt;
    // Versions: firmware major, minor, then further version bytes.
    Bytes versions{1, 247, 0, 3, 2, 0, 1, 0, 0, 0};
    // As read (65 bytes): name, mode, IP assignment, ..., security at 46.
    Bytes wifiConfig = DefaultWifiConfig();
    // 29 bytes: address, mask, gateway, two DNS servers (little-endian,
    // byte 0 first when printed), MAC address, byte 26, module version.
    Bytes netDetails{192, 168, 1, 20, 255, 255, 255, 0, 192, 168, 1, 1, 192, 168, 1, 1, 8, 8, 8, 8,
                     0x02, 0x00, 0x5E, 0x10, 0x20, 0x30, 0, 1, 4};
    std::vector<ScanNetwork> networks{{Bytes{'h', 'o', 'm', 'e'}, 2, 0xC0}, {Bytes{'c', 'a', 'f', 'e'}, 0, 0x40}};
    unsigned scanDelayMs = 0;   // before the first scan reply
    unsigned scanGapMs = 5;     // between scan replies
    std::array<uint8_t, 4> pingAddress{192, 168, 1, 1};
    unsigned pingDelayMs = 15;  // before each ping reply
    // Outcomes of the next pings, one each; answered normally when empty.
    std::deque<PingOutcome> pingOutcomes;
    // The host's silence after which the firmware receiver repeats its
    // start byte or NAK.
    unsigned xmodemIdleMs = 1000;
    // Stream channel 10 echoes what it receives.
    bool streamEcho = true;
    // A frame left incomplete this long is dropped and answered with error
    // 4 ("Receive timeout"); 0 waits for ever.
    unsigned receiveTimeoutMs = 1000;
    // Error code answered to a frame whose checksum is wrong, and to an
    // unknown command ("Invalid link command").
    uint8_t badChecksumError = 1;
    uint8_t unknownCommandError = 1;

    static Bytes DefaultWifiConfig();
};

// What the device saw and did, for assertions.
struct DeviceRecord {
    std::vector<Frame> frames; // every frame received, in order
    Bytes stray;               // bytes the receiver dropped
    unsigned beeps = 0;
    unsigned resets = 0;       // interface resets asked for
    unsigned restarts = 0;     // times the device dropped off the bus
    unsigned opens = 0;        // host opens granted
    unsigned refusedOpens = 0;
    std::vector<Bytes> wifiRecords;   // the 141-byte records received
    std::vector<Bytes> pingRequests;  // the 77-byte requests received
    std::vector<Bytes> streamData;    // data of every channel-10 frame
    std::vector<Bytes> firmwareImages; // images of finished transfers
    unsigned firmwareTransfers = 0;    // transfers started
};

} // namespace sim
