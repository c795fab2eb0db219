#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace sim {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
uint16_t XmodemCrc16(const uint8_t* data, size_t size);

// The device side of an XMODEM transfer with 128-byte blocks, as a byte-level
// state machine: the owner passes every byte the host sends to Feed and writes
// back whatever Start, Feed and OnTimeout return. It keeps no clock: the owner
// calls OnTimeout when the host has sent nothing for its chosen receive period.
class XmodemReceiver {
public:
    using Bytes = std::vector<uint8_t>;

    enum class Mode { Crc, Checksum };

    enum class State {
        WaitingForSender, // sending start bytes, no block seen yet
        Receiving,
        Complete,          // EOT acknowledged
        Cancelled,         // this side sent CAN CAN
        CancelledBySender, // the host sent CAN CAN
        Failed,            // too many errors on one block, or lost block sequence
        Vanished           // dropped off as an injection asked; answers nothing more
    };

    struct Config {
        Mode mode = Mode::Crc;
        // What the receiver sends to ask for the transfer; 0 picks 'C' in CRC
        // mode and NAK in checksum mode ('D' and 'F' also ask for CRC blocks).
        uint8_t startByte = 0;
        // 0 keeps sending start bytes on every timeout.
        unsigned maxStartBytes = 0;
        // EOTs answered NAK before the ACK.
        unsigned eotNaks = 1;
        // Consecutive errors on one block (bad block, timeout) before the
        // receiver cancels with CAN CAN.
        unsigned maxErrors = 10;
    };

    enum class Point { Start, Block, Eot };

    // Where and how to depart from the normal answer. Start: the index-th start
    // byte (1 = the one Start returns, then one per timeout). Block: the
    // attempt-th arrival of the index-th block (counted from 1 without
    // wrapping, so block 256 carries number 0). Eot: the index-th EOT.
    // The received bytes are handled as usual (a good block is kept); only
    // what goes back changes.
    struct Injection {
        Point point = Point::Block;
        unsigned index = 1;
        unsigned attempt = 1;
        Bytes before;               // sent ahead of the answer
        std::optional<Bytes> answer; // sent in place of the answer ({} sends none)
        bool vanish = false;        // afterwards the receiver is gone
    };

    struct Stats {
        unsigned startBytesSent = 0;
        unsigned blocksAccepted = 0;
        unsigned naks = 0;        // NAKs for bad or missing blocks (the retries asked for)
        unsigned duplicates = 0;  // repeats of the last accepted block, acknowledged again
        unsigned eotsReceived = 0;
        unsigned garbageBytes = 0; // bytes where a block header was expected
        unsigned timeouts = 0;
    };

    XmodemReceiver();
    explicit XmodemReceiver(const Config& config);

    void AddInjection(const Injection& injection);
    // Called once when the receiver reaches Complete, Cancelled,
    // CancelledBySender, Failed or Vanished.
    void SetEndHandler(std::function<void(State)> handler);

    Bytes Start();
    Bytes Feed(const uint8_t* data, size_t size);
    Bytes Feed(const Bytes& data) { return Feed(data.data(), data.size()); }
    Bytes OnTimeout();

    State GetState() const { return state_; }
    bool IsFinished() const;
    // Data of the accepted blocks in order, padding included as sent.
    const Bytes& Image() const { return image_; }
    const Stats& GetStats() const { return stats_; }
    const Config& GetConfig() const { return config_; }
    size_t BlockSize() const;

private:
    enum class Step { Header, Block, SecondCan };

    void FeedByte(uint8_t byte, Bytes& out);
    void OnHeaderByte(uint8_t byte, Bytes& out);
    void OnBlockComplete(Bytes& out);
    void OnEot(Bytes& out);
    void SendStartByte(Bytes& out);
    void Answer(Point point, unsigned index, unsigned attempt, const Bytes& normal, Bytes& out);
    void CancelSelf(State state, Bytes& out);
    void End(State state);
    bool BlockIntact() const;
    unsigned CountArrival(unsigned index);
    const Injection* FindInjection(Point point, unsigned index, unsigned attempt) const;

    Config config_;
    State state_ = State::WaitingForSender;
    Step step_ = Step::Header;
    Bytes block_;
    Bytes image_;
    Stats stats_;
    std::vector<Injection> injections_;
    std::function<void(State)> endHandler_;
    unsigned errorsOnBlock_ = 0;
    unsigned arrivalIndex_ = 0;   // block whose arrivals are being counted
    unsigned arrivals_ = 0;
};

} // namespace sim
