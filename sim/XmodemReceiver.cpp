/*
 * Runs the device side of an XMODEM receive as a byte-driven state machine. Start sends the first
 * start byte, and OnTimeout sends further start bytes or NAKs. Feed passes each byte through
 * FeedByte, which reads headers until an SOH begins a block and then collects exactly BlockSize
 * bytes for OnBlockComplete. Every reply goes through Answer, where a matching Injection can
 * change the bytes sent. End records the first final state and calls the handler; once finished,
 * the receiver replies only to repeated EOTs.
 */
#include "XmodemReceiver.h"

#include <array>

namespace sim {

namespace {

// Only SOH blocks are handled, so every block carries kDataSize data bytes.
constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr size_t kDataSize = 128;

// Builds the usual MSB-first lookup table: entry i is the CRC of the single byte i, shifted
// through eight steps with polynomial 0x1021.
std::array<uint16_t, 256> MakeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

// Only two adjacent CANs count, so {CAN, 'x', CAN} gives false.
bool HasCanCan(const XmodemReceiver::Bytes& bytes)
{
    for (size_t i = 1; i < bytes.size(); ++i)
        if (bytes[i - 1] == kCan && bytes[i] == kCan)
            return true;
    return false;
}

} // namespace

uint16_t XmodemCrc16(const uint8_t* data, size_t size)
{
    // The table is built once, on the first call; each step indexes it with the crc's high byte
    // XOR the data byte.
    static const std::array<uint16_t, 256> table = MakeCrcTable();
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

XmodemReceiver::XmodemReceiver() : XmodemReceiver(Config{}) {}

XmodemReceiver::XmodemReceiver(const Config& config) : config_(config)
{
    // Since 0 means "pick one", a start byte of 0 itself can never be configured.
    if (config_.startByte == 0)
        config_.startByte = config_.mode == Mode::Crc ? 'C' : kNak;
}

void XmodemReceiver::AddInjection(const Injection& injection)
{
    injections_.push_back(injection);
}

void XmodemReceiver::SetEndHandler(std::function<void(State)> handler)
{
    endHandler_ = std::move(handler);
}

size_t XmodemReceiver::BlockSize() const
{
    // The SOH, the number and its complement make 3 bytes, then 128 data bytes, then a 2-byte CRC
    // or a 1-byte checksum: 133 or 132 bytes.
    return 3 + kDataSize + (config_.mode == Mode::Crc ? 2 : 1);
}

bool XmodemReceiver::IsFinished() const
{
    return state_ != State::WaitingForSender && state_ != State::Receiving;
}

XmodemReceiver::Bytes XmodemReceiver::Start()
{
    Bytes out;
    // A second call, or a call after a timeout has already sent a start byte, returns nothing.
    if (state_ == State::WaitingForSender && stats_.startBytesSent == 0)
        SendStartByte(out);
    return out;
}

XmodemReceiver::Bytes XmodemReceiver::Feed(const uint8_t* data, size_t size)
{
    Bytes out;
    for (size_t i = 0; i < size; ++i)
        FeedByte(data[i], out);
    return out;
}

XmodemReceiver::Bytes XmodemReceiver::OnTimeout()
{
    Bytes out;
    if (IsFinished())
        return out;
    ++stats_.timeouts;
    // A timeout discards a half-received block, so the next byte is read as a header.
    step_ = Step::Header;
    block_.clear();
    if (state_ == State::WaitingForSender) {
        // With maxStartBytes 3, Start sends #1 and two timeouts send #2 and #3; the next timeout
        // ends as Failed without sending anything.
        if (config_.maxStartBytes != 0 && stats_.startBytesSent >= config_.maxStartBytes)
            End(State::Failed);
        else
            SendStartByte(out);
        return out;
    }
    // Timeouts and bad blocks share this counter, and only an accepted block resets it; with
    // maxErrors 10, the tenth error sends CAN CAN instead of a NAK.
    if (++errorsOnBlock_ >= config_.maxErrors) {
        CancelSelf(State::Failed, out);
    } else {
        ++stats_.naks;
        out.push_back(kNak);
    }
    return out;
}

void XmodemReceiver::FeedByte(uint8_t byte, Bytes& out)
{
    if (IsFinished()) {
        // The host may repeat an EOT whose ACK it missed.
        if (state_ == State::Complete && byte == kEot) {
            ++stats_.eotsReceived;
            out.push_back(kAck);
        }
        return;
    }
    switch (step_) {
    case Step::Header:
        OnHeaderByte(byte, out);
        break;
    // A lone CAN is dropped, and the byte after it is read as a header.
    case Step::SecondCan:
        step_ = Step::Header;
        if (byte == kCan)
            End(State::CancelledBySender);
        else
            OnHeaderByte(byte, out);
        break;
    case Step::Block:
        block_.push_back(byte);
        if (block_.size() == BlockSize())
            OnBlockComplete(out);
        break;
    }
}

void XmodemReceiver::OnHeaderByte(uint8_t byte, Bytes& out)
{
    if (byte == kSoh) {
        // After the first SOH, timeouts send NAKs instead of start bytes.
        state_ = State::Receiving;
        step_ = Step::Block;
        block_.assign(1, byte);
    } else if (byte == kEot) {
        OnEot(out);
    } else if (byte == kCan) {
        step_ = Step::SecondCan;
    } else {
        ++stats_.garbageBytes;
    }
}

bool XmodemReceiver::BlockIntact() const
{
    // Byte 2 must be the complement of byte 1, e.g. 0x01 and 0xFE.
    if ((block_[1] ^ block_[2]) != 0xFF)
        return false;
    const uint8_t* data = block_.data() + 3;
    if (config_.mode == Mode::Crc) {
        const uint16_t crc = XmodemCrc16(data, kDataSize);
        // The CRC follows the 3 header bytes and the 128 data bytes, high byte first, at offsets
        // 131 and 132.
        return block_[131] == (crc >> 8) && block_[132] == (crc & 0xFF);
    }
    unsigned sum = 0;
    for (size_t i = 0; i < kDataSize; ++i)
        sum += data[i];
    return block_[131] == (sum & 0xFF);
}

void XmodemReceiver::OnBlockComplete(Bytes& out)
{
    step_ = Step::Header;
    // Blocks are counted from 1 without wrapping, and the number is compared modulo 256, so block
    // 256 must carry number 0.
    const unsigned expected = stats_.blocksAccepted + 1;
    const uint8_t number = block_[1];
    if (!BlockIntact()) {
        // A corrupt block counts as an arrival of the expected block, so Block injections can
        // target its retries by attempt.
        const unsigned attempt = CountArrival(expected);
        if (++errorsOnBlock_ >= config_.maxErrors) {
            CancelSelf(State::Failed, out);
            return;
        }
        ++stats_.naks;
        Answer(Point::Block, expected, attempt, {kNak}, out);
    } else if (number == (expected & 0xFF)) {
        const unsigned attempt = CountArrival(expected);
        image_.insert(image_.end(), block_.begin() + 3, block_.begin() + 3 + kDataSize);
        ++stats_.blocksAccepted;
        errorsOnBlock_ = 0;
        Answer(Point::Block, expected, attempt, {kAck}, out);
    } else if (expected > 1 && number == ((expected - 1) & 0xFF)) {
        // Our ACK got lost: take the repeat as acknowledged, keep the first copy.
        ++stats_.duplicates;
        Answer(Point::Block, expected - 1, CountArrival(expected - 1), {kAck}, out);
    } else {
        // Any other number means the sequence is lost, so the receiver cancels.
        CancelSelf(State::Failed, out);
    }
}

void XmodemReceiver::OnEot(Bytes& out)
{
    const unsigned index = ++stats_.eotsReceived;
    // With eotNaks 1, the first EOT is NAKed and the second is ACKed and completes the transfer;
    // with 0, the first EOT completes it.
    if (index <= config_.eotNaks) {
        Answer(Point::Eot, index, 1, {kNak}, out);
        return;
    }
    Answer(Point::Eot, index, 1, {kAck}, out);
    End(State::Complete);
}

void XmodemReceiver::SendStartByte(Bytes& out)
{
    const unsigned index = ++stats_.startBytesSent;
    Answer(Point::Start, index, 1, {config_.startByte}, out);
}

void XmodemReceiver::Answer(Point point, unsigned index, unsigned attempt, const Bytes& normal,
                            Bytes& out)
{
    // With an injection, "before" goes out first, then its answer or the normal one; an empty
    // answer sends only "before".
    const Injection* injection = FindInjection(point, index, attempt);
    Bytes sent = normal;
    if (injection) {
        sent = injection->before;
        const Bytes& answer = injection->answer ? *injection->answer : normal;
        sent.insert(sent.end(), answer.begin(), answer.end());
    }
    out.insert(out.end(), sent.begin(), sent.end());
    // The bytes are queued before the state ends, so they still go out; vanish takes precedence
    // over a CAN CAN in them.
    if (injection && injection->vanish)
        End(State::Vanished);
    else if (HasCanCan(sent))
        End(State::Cancelled);
}

void XmodemReceiver::CancelSelf(State state, Bytes& out)
{
    out.push_back(kCan);
    out.push_back(kCan);
    End(state);
}

void XmodemReceiver::End(State state)
{
    // The first final state sticks, so the handler runs at most once.
    if (IsFinished())
        return;
    state_ = state;
    if (endHandler_)
        endHandler_(state);
}

unsigned XmodemReceiver::CountArrival(unsigned index)
{
    // When block 3 arrives twice, its attempts are 1 and 2; block 4 starts again at 1.
    if (index != arrivalIndex_) {
        arrivalIndex_ = index;
        arrivals_ = 0;
    }
    return ++arrivals_;
}

const XmodemReceiver::Injection* XmodemReceiver::FindInjection(Point point, unsigned index,
                                                               unsigned attempt) const
{
    // The earliest added match wins, and attempt matters only for Block points.
    for (const Injection& injection : injections_) {
        if (injection.point != point || injection.index != index)
            continue;
        if (point == Point::Block && injection.attempt != attempt)
            continue;
        return &injection;
    }
    return nullptr;
}

} // namespace sim
