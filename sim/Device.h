#pragma once

#include "DeviceData.h"
#include "Frame.h"
#include "Reply.h"
#include "SimCard.h"
#include "XmodemReceiver.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace sim {

class Exchange;
class Session;

// The simulated interface. It keeps its own clock in milliseconds, which
// only moves when a front end or a test advances it, so model-level tests
// run on virtual time while the HID and UDP front ends feed it real time.
// Thread-safe: every public operation takes the device's lock; command
// handlers run with it held.
class Device {
public:
    using Handler = std::function<void(Exchange&)>;

    struct RestartPolicy {
        unsigned vanishAfterMs = 100; // after the reset's acknowledge
        int backAfterMs = 1500;       // after vanishing; negative: never
        unsigned failedOpens = 0;     // opens refused after coming back
        // A Vanish fault or a vanishing XMODEM receiver keeps the device off
        // the bus until Plug, whatever backAfterMs says for restarts.
        bool faultsUnplug = false;
        // A restart, and a receiver that vanishes after its answer, wait
        // until the host has read what the device sent before (see
        // Session::ReportHost); true lets them go on time alone.
        bool vanishUnread = false;
    };

    enum class OpenResult { Ok, Absent, Refused };

    Device();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Clock.
    uint64_t Now() const;
    void Advance(uint64_t ms);
    void AdvanceTo(uint64_t ms); // never moves back
    // The next time at which something is due (a delayed reply, a restart).
    std::optional<uint64_t> NextEvent() const;

    enum class Link { Usb, Lan };
    // A host connection: the USB link, or one UDP peer. Sessions must not
    // outlive the device.
    std::shared_ptr<Session> Connect(Link link = Link::Usb);

    // Presence on the bus.
    bool Present() const;
    unsigned Generation() const; // grows each time the device drops off
    void Unplug();
    void Plug();
    void Restart(); // drops off now; comes back as the policy says
    void SetRestartPolicy(const RestartPolicy& policy);
    // A front end asks on every open by the host.
    OpenResult TryOpen();
    // Further opens refused while present (an unopenable node).
    void RefuseOpens(unsigned count);

    // Data, records, scripting.
    template <class F> auto Update(F&& f)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return f(data_);
    }
    DeviceData Data() const;
    DeviceRecord Record() const;
    // Host opens granted so far, without copying the whole record.
    unsigned Opens() const;
    void ClearRecord();
    // Answers the next `times` commands (0: all from now on) of this channel and code.
    void Script(uint8_t channel, uint8_t code, const Reply& reply, unsigned times = 1);
    void ClearScripts();
    void InjectFault(const Fault& fault);
    void ClearFaults();
    // Installs or replaces the handler of a command; code -1 handles every
    // frame of the channel.
    void Handle(uint8_t channel, int code, Handler handler);
    // Holds back the reply to the next request of this channel and code
    // until ReleaseHeld, as a device busy for as long as a test needs.
    // Held tells that the request has arrived and waits.
    void HoldNextReply(uint8_t channel, uint8_t code);
    bool Held() const;
    void ReleaseHeld();

    // The memory card behind the file channel.
    template <class F> auto WithCard(F&& f)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return f(card_);
    }

    // Firmware reception. The USB link leaves framing for an XMODEM
    // receiver: after 'S' 0x06 once the device is back, or at once (the
    // current USB session, else the next one) with EnterFirmwareReceive.
    // A finished transfer keeps its image, marks the firmware healthy and
    // restarts the device; a failed one restarts it into reception again.
    void EnterFirmwareReceive();
    bool FirmwareReceivePending() const;
    void SetXmodemConfig(const XmodemReceiver::Config& config);
    void AddXmodemInjection(const XmodemReceiver::Injection& injection);
    // The receiver of the last transfer, for its state and counts.
    std::optional<XmodemReceiver::State> LastTransferState() const;
    std::optional<XmodemReceiver::Stats> LastTransferStats() const;

    std::recursive_mutex& Mutex() const { return mutex_; }

private:
    friend class Session;
    friend class Exchange;

    struct ScriptEntry {
        Reply reply;
        unsigned times;
    };

    void Dispatch(Session& session, const Frame& frame);
    void Answer(Exchange& exchange);
    bool RunScript(Exchange& exchange);
    bool RefusedByFirmware(const Frame& frame) const;
    std::optional<Fault> TakeFault(const Frame& frame);
    void ApplyFault(const Fault& fault, Exchange& exchange);
    void RunEvents();
    void Vanish();
    void ScheduleRestart();
    void ScheduleVanish(bool stayAway);
    bool HostHasReadAll() const;
    void RememberSession(const std::shared_ptr<Session>& session);
    void StartFirmwareReceive(Session& session);
    void OnFirmwareFinished(XmodemReceiver::State state, const Bytes& image);

    mutable std::recursive_mutex mutex_;
    uint64_t now_ = 0;
    bool present_ = true;
    unsigned generation_ = 0;
    unsigned refuseOpens_ = 0;
    RestartPolicy policy_;
    std::optional<uint64_t> vanishAt_;
    bool vanishStaysAway_ = false; // the pending vanish ignores backAfterMs
    std::optional<uint64_t> backAt_;
    DeviceData data_;
    DeviceRecord record_;
    std::map<uint32_t, std::deque<ScriptEntry>> scripts_;
    std::vector<Fault> faults_;
    std::map<uint32_t, Handler> handlers_;
    std::optional<uint32_t> holdKey_;
    bool held_ = false;
    std::vector<std::weak_ptr<Session>> sessions_;
    std::weak_ptr<Session> usbSession_;
    SimCard card_;
    XmodemReceiver::Config xmodemConfig_;
    std::vector<XmodemReceiver::Injection> xmodemInjections_;
    bool firmwareReceivePending_ = false;
    std::shared_ptr<XmodemReceiver> lastTransfer_;
    friend class FirmwareReceiver;
};

} // namespace sim
