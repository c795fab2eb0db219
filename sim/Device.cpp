/*
 * Simulates the device behind the link in virtual time. Each frame a session sends goes through
 * Dispatch: it is recorded, checked against injected faults, answered by a script, a firmware
 * refusal or a handler registered by channel and code, then altered by the fault, and its reply
 * frames are queued on the session with due times. Advance and AdvanceTo move now_ forward, and
 * RunEvents fires the scheduled vanish and return and polls every live session. Presence, the
 * generation count and the record of opens, restarts and frames are shared state that tests read.
 * Most public methods take a recursive mutex, so they can call one another while holding it.
 */
#include "Device.h"

#include "CommandSet.h"
#include "Exchange.h"
#include "Session.h"

namespace sim {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// Channel in bits 16 and up, code in the low byte; a negative code becomes 0xFFFF, a per-channel
// catch-all that no real code 0 to 255 can match. Channel 0x53 with code 0x04 gives 0x530004.
uint32_t Key(uint8_t channel, int code)
{
    return (uint32_t(channel) << 16) | (code < 0 ? 0xFFFFu : uint32_t(code & 0xFF));
}

} // namespace

// All handler groups are registered at construction; a later Handle call with the same key
// replaces the handler.
Device::Device()
{
    RegisterInterfaceCommands(*this);
    RegisterDeviceCommands(*this);
    RegisterScanAndPing(*this);
    RegisterFileChannel(*this);
    RegisterStreamChannel(*this);
}

Device::~Device() = default;

uint64_t Device::Now() const
{
    Lock lock(mutex_);
    return now_;
}

void Device::Advance(uint64_t ms)
{
    Lock lock(mutex_);
    AdvanceTo(now_ + ms);
}

// Time never moves backwards, but events still run, so AdvanceTo with a past time only fires what
// is already due.
void Device::AdvanceTo(uint64_t ms)
{
    Lock lock(mutex_);
    if (ms > now_)
        now_ = ms;
    RunEvents();
}

std::optional<uint64_t> Device::NextEvent() const
{
    Lock lock(mutex_);
    std::optional<uint64_t> next;
    // Keeps the earliest time offered; with nothing scheduled the result is empty.
    auto consider = [&next](std::optional<uint64_t> t) {
        if (t && (!next || *t < *next))
            next = t;
    };
    consider(vanishAt_);
    consider(backAt_);
    for (const auto& weak : sessions_)
        if (auto s = weak.lock())
            consider(s->NextDue());
    return next;
}

void Device::RunEvents()
{
    // A due vanish waits until the host has read every queued byte unless vanishUnread is set, so
    // it can stay overdue across several calls. A return is then scheduled unless backAfterMs is
    // negative or the vanish was asked to stay away.
    if (vanishAt_ && *vanishAt_ <= now_ && (policy_.vanishUnread || HostHasReadAll())) {
        vanishAt_.reset();
        Vanish();
        if (policy_.backAfterMs >= 0 && !vanishStaysAway_)
            backAt_ = now_ + unsigned(policy_.backAfterMs);
        vanishStaysAway_ = false;
    }
    // With backAfterMs 0, backAt_ equals now_, so the device comes back within the same call that
    // made it vanish; refused opens are reloaded from the policy on each return.
    if (backAt_ && *backAt_ <= now_) {
        backAt_.reset();
        present_ = true;
        refuseOpens_ = policy_.failedOpens;
    }
    // Sessions are polled after presence has changed; expired ones are skipped.
    for (const auto& weak : sessions_)
        if (auto s = weak.lock())
            s->Poll();
}

std::shared_ptr<Session> Device::Connect(Link link)
{
    Lock lock(mutex_);
    auto session = std::make_shared<Session>(*this);
    RememberSession(session);
    // Only a USB connection becomes the USB session, and a pending firmware reception starts on it
    // at once if the device is present.
    if (link == Link::Usb) {
        usbSession_ = session;
        if (firmwareReceivePending_ && present_)
            StartFirmwareReceive(*session);
    }
    return session;
}

void Device::RememberSession(const std::shared_ptr<Session>& session)
{
    // Expired sessions are dropped on each connect, so the list only holds sessions that were
    // alive at the latest connect.
    std::vector<std::weak_ptr<Session>> live;
    for (auto& weak : sessions_)
        if (!weak.expired())
            live.push_back(weak);
    live.push_back(session);
    sessions_.swap(live);
}

bool Device::Present() const
{
    Lock lock(mutex_);
    return present_;
}

unsigned Device::Generation() const
{
    Lock lock(mutex_);
    return generation_;
}

void Device::Vanish()
{
    // Does nothing while already absent, so the generation and restart count rise only when the
    // device goes from present to absent.
    if (present_) {
        present_ = false;
        ++generation_;
        ++record_.restarts;
    }
}

// With no live session this is true, so a due vanish fires at once.
bool Device::HostHasReadAll() const
{
    for (const auto& weak : sessions_)
        if (auto s = weak.lock(); s && s->Alive() && s->HostHasUnread())
            return false;
    return true;
}

// Cancels any pending vanish and return, so the device stays absent until Plug.
void Device::Unplug()
{
    Lock lock(mutex_);
    vanishAt_.reset();
    vanishStaysAway_ = false;
    backAt_.reset();
    Vanish();
}

// Unlike the timed return in RunEvents, this leaves the count of refused opens as it is.
void Device::Plug()
{
    Lock lock(mutex_);
    backAt_.reset();
    present_ = true;
}

// Asked for by a test: at once, read or not.
void Device::Restart()
{
    Lock lock(mutex_);
    vanishAt_.reset();
    vanishStaysAway_ = false;
    Vanish();
    // The return is scheduled before RunEvents, so with backAfterMs 0 the device is back before
    // this call ends.
    if (policy_.backAfterMs >= 0)
        backAt_ = now_ + unsigned(policy_.backAfterMs);
    RunEvents();
}

void Device::ScheduleRestart()
{
    // Still subject to the read-all rule in RunEvents, so the vanish can come later than now_ plus
    // vanishAfterMs.
    vanishAt_ = now_ + policy_.vanishAfterMs;
    vanishStaysAway_ = false;
}

void Device::ScheduleVanish(bool stayAway)
{
    // Due at once and run at once; stayAway stops RunEvents from scheduling a return.
    vanishAt_ = now_;
    vanishStaysAway_ = stayAway;
    RunEvents();
}

void Device::SetRestartPolicy(const RestartPolicy& policy)
{
    Lock lock(mutex_);
    policy_ = policy;
}

Device::OpenResult Device::TryOpen()
{
    Lock lock(mutex_);
    if (!present_)
        return OpenResult::Absent;
    // Each refusal uses up one of the counted refusals and is recorded apart from successful
    // opens.
    if (refuseOpens_ > 0) {
        --refuseOpens_;
        ++record_.refusedOpens;
        return OpenResult::Refused;
    }
    ++record_.opens;
    return OpenResult::Ok;
}

void Device::RefuseOpens(unsigned count)
{
    Lock lock(mutex_);
    refuseOpens_ = count;
}

DeviceData Device::Data() const
{
    Lock lock(mutex_);
    return data_;
}

unsigned Device::Opens() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return record_.opens;
}

DeviceRecord Device::Record() const
{
    Lock lock(mutex_);
    return record_;
}

void Device::ClearRecord()
{
    Lock lock(mutex_);
    record_ = DeviceRecord{};
}

void Device::Script(uint8_t channel, uint8_t code, const Reply& reply, unsigned times)
{
    Lock lock(mutex_);
    scripts_[Key(channel, code)].push_back({reply, times});
}

void Device::ClearScripts()
{
    Lock lock(mutex_);
    scripts_.clear();
}

void Device::InjectFault(const Fault& fault)
{
    Lock lock(mutex_);
    faults_.push_back(fault);
}

void Device::ClearFaults()
{
    Lock lock(mutex_);
    faults_.clear();
}

void Device::Handle(uint8_t channel, int code, Handler handler)
{
    Lock lock(mutex_);
    handlers_[Key(channel, code)] = std::move(handler);
}

void Device::Dispatch(Session& session, const Frame& frame)
{
    // Every frame is recorded first, including frames answered by a vanish and never replied to.
    record_.frames.push_back(frame);
    Exchange exchange(*this, session, frame);
    const std::optional<Fault> fault = TakeFault(frame);
    // A vanish fault sends no reply at all; the device returns later only if the policy gives a
    // return time and faults are not meant to unplug it.
    if (fault && fault->kind == Fault::Kind::Vanish) {
        Vanish();
        if (policy_.backAfterMs >= 0 && !policy_.faultsUnplug)
            backAt_ = now_ + unsigned(policy_.backAfterMs);
        return;
    }
    // The fault is applied after the answer so it can edit the reply frames the answer produced.
    Answer(exchange);
    if (fault)
        ApplyFault(*fault, exchange);
    // A hold is one-shot: the first frame matching the held key takes it, and all its reply frames
    // are queued as held instead of with a due time.
    const bool hold = holdKey_ == Key(frame.channel, frame.code);
    if (hold) {
        holdKey_.reset();
        held_ = true;
    }
    // Each reply frame becomes due at now_ plus its own delay.
    for (auto& out : exchange.Frames())
        session.Queue(std::move(out.bytes), hold ? Session::kHeld : now_ + out.delayMs);
}

void Device::HoldNextReply(uint8_t channel, uint8_t code)
{
    Lock lock(mutex_);
    holdKey_ = Key(channel, code);
}

bool Device::Held() const
{
    Lock lock(mutex_);
    return held_;
}

// Clears both a pending hold and one already taken, then lets every live session release what it
// held as of now_.
void Device::ReleaseHeld()
{
    Lock lock(mutex_);
    holdKey_.reset();
    held_ = false;
    for (const auto& weak : sessions_)
        if (auto s = weak.lock())
            s->ReleaseHeld(now_);
}

void Device::Answer(Exchange& exchange)
{
    const Frame& frame = exchange.Request();
    // The checksum is checked before scripts, so no script ever answers a corrupted frame.
    if (!frame.checksumOk) {
        exchange.Error(data_.badChecksumError);
        return;
    }
    // A script takes precedence over the firmware check and over the registered handlers.
    if (RunScript(exchange))
        return;
    if (RefusedByFirmware(frame)) {
        // Stream channels have no error reply of their own: an error frame
        // on 'M' reaches the host as an out-of-band frame.
        if (frame.channel == kChFile || frame.channel == kChStream)
            exchange.Send(kChDeviceReply, kReplyError, {frame.code, data_.unknownCommandError});
        else
            exchange.Error(data_.unknownCommandError);
        return;
    }
    // Exact channel and code first, then the channel's catch-all, then the unknown-command error.
    auto it = handlers_.find(Key(frame.channel, frame.code));
    if (it == handlers_.end())
        it = handlers_.find(Key(frame.channel, -1));
    if (it != handlers_.end())
        it->second(exchange);
    else
        exchange.Error(data_.unknownCommandError);
}

bool Device::RefusedByFirmware(const Frame& frame) const
{
    // With any firmware other than healthy, the device channel accepts only codes 0x04, 0x01, 0x06
    // and 0x16, the file and stream channels refuse every code, and other channels pass.
    if (data_.firmware == Firmware::Healthy)
        return false;
    if (frame.channel == kChDevice)
        return frame.code != 0x04 && frame.code != 0x01 && frame.code != 0x06 && frame.code != 0x16;
    return frame.channel == kChFile || frame.channel == kChStream;
}

bool Device::RunScript(Exchange& exchange)
{
    const Frame& frame = exchange.Request();
    auto it = scripts_.find(Key(frame.channel, frame.code));
    if (it == scripts_.end() || it->second.empty())
        return false;
    ScriptEntry& entry = it->second.front();
    const Reply reply = entry.reply;
    // A count of zero repeats the entry forever; otherwise the entry is removed once its count
    // runs out, and the next scripted entry for the key takes over.
    if (entry.times > 0 && --entry.times == 0)
        it->second.pop_front();
    switch (reply.kind) {
    case Reply::Kind::Payload:
        if (frame.channel == kChFile || frame.channel == kChStream) {
            // Stream channels carry the reply code as the first data byte, ahead of the payload.
            Bytes data(reply.payload.size() + 1);
            data[0] = reply.code.value_or(frame.code);
            std::copy(reply.payload.begin(), reply.payload.end(), data.begin() + 1);
            exchange.SendStream(frame.channel, data);
        } else
            exchange.Reply(reply.code.value_or(frame.code), reply.payload);
        break;
    case Reply::Kind::Error: exchange.Error(reply.error); break;
    case Reply::Kind::Silence: break;
    case Reply::Kind::Raw: exchange.SendRaw(reply.raw); break;
    }
    return true;
}

std::optional<Fault> Device::TakeFault(const Frame& frame)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->Matches(frame))
            continue;
        // A fault with a nonzero after count lets that many matching frames through untouched,
        // counting down on each.
        if (it->after > 0) {
            --it->after;
            continue;
        }
        Fault fault = *it;
        // A times count of zero keeps the fault forever; otherwise it is erased when its count
        // reaches zero.
        if (it->times > 0 && --it->times == 0)
            faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

void Device::ApplyFault(const Fault& fault, Exchange& exchange)
{
    auto& frames = exchange.Frames();
    // Bytes put in front take the first frame's delay, so they arrive together with the reply.
    const unsigned firstDelay = frames.empty() ? 0 : frames.front().delayMs;
    switch (fault.kind) {
    case Fault::Kind::StrayBefore:
    case Fault::Kind::OutOfBandBefore:
        frames.insert(frames.begin(), Exchange::Out{fault.bytes, firstDelay});
        break;
    case Fault::Kind::StrayAfter: {
        const unsigned last = frames.empty() ? 0 : frames.back().delayMs;
        frames.push_back({fault.bytes, last});
        break;
    }
    case Fault::Kind::BadChecksum:
        // Flips bits in the last byte of the first frame only.
        if (!frames.empty() && !frames.front().bytes.empty())
            frames.front().bytes.back() ^= 0x5A;
        break;
    case Fault::Kind::Truncate: {
        // The kept bytes are counted across the frames in order: keeping 20 of frames of 15 and 10
        // bytes leaves 15 and 5, and any later frame is left empty but still queued.
        size_t left = fault.keep;
        for (auto& out : frames) {
            const size_t n = std::min(left, out.bytes.size());
            out.bytes.resize(n);
            left -= n;
        }
        break;
    }
    case Fault::Kind::Delay:
        for (auto& out : frames)
            out.delayMs += fault.delayMs;
        break;
    case Fault::Kind::Silence: frames.clear(); break;
    // Vanish faults are handled in Dispatch before any answer is made.
    case Fault::Kind::Vanish: break;
    }
}

} // namespace sim
