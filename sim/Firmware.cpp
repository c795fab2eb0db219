// The device's firmware life: reception by XMODEM and what follows it.
#include "Device.h"
#include "FirmwareReceiver.h"
#include "Session.h"

namespace sim {

using Lock = std::lock_guard<std::recursive_mutex>;

void FirmwareReceiver::OnFinished(Device& device)
{
    device.OnFirmwareFinished(receiver_->GetState(), receiver_->Image());
}

// Starts at once only on a USB session that is still alive and not already in raw mode; otherwise
// the flag leaves reception for the next chance.
void Device::EnterFirmwareReceive()
{
    Lock lock(mutex_);
    if (auto usb = usbSession_.lock(); usb && usb->Alive() && !usb->InRawMode())
        StartFirmwareReceive(*usb);
    else
        firmwareReceivePending_ = true;
}

bool Device::FirmwareReceivePending() const
{
    Lock lock(mutex_);
    return firmwareReceivePending_;
}

void Device::SetXmodemConfig(const XmodemReceiver::Config& config)
{
    Lock lock(mutex_);
    xmodemConfig_ = config;
}

void Device::AddXmodemInjection(const XmodemReceiver::Injection& injection)
{
    Lock lock(mutex_);
    xmodemInjections_.push_back(injection);
}

std::optional<XmodemReceiver::State> Device::LastTransferState() const
{
    Lock lock(mutex_);
    if (!lastTransfer_)
        return std::nullopt;
    return lastTransfer_->GetState();
}

std::optional<XmodemReceiver::Stats> Device::LastTransferStats() const
{
    Lock lock(mutex_);
    if (!lastTransfer_)
        return std::nullopt;
    return lastTransfer_->GetStats();
}

// Builds a fresh receiver from the current config and moves every queued injection into it;
// clearing the list means injections apply to one transfer only.
void Device::StartFirmwareReceive(Session& session)
{
    firmwareReceivePending_ = false;
    // lastTransfer_ is shared with the session's consumer, so its state and counts stay readable
    // after the transfer ends.
    lastTransfer_ = std::make_shared<XmodemReceiver>(xmodemConfig_);
    for (const auto& injection : xmodemInjections_)
        lastTransfer_->AddInjection(injection);
    xmodemInjections_.clear();
    ++record_.firmwareTransfers;
    session.EnterRawMode(std::make_shared<FirmwareReceiver>(lastTransfer_, data_.xmodemIdleMs));
}

void Device::OnFirmwareFinished(XmodemReceiver::State state, const Bytes& image)
{
    using State = XmodemReceiver::State;
    // A receiver that vanished still counts as a success once any EOT has arrived; vanishing with
    // no EOT is a failure.
    const bool received = state == State::Complete ||
                          (state == State::Vanished && lastTransfer_ && lastTransfer_->GetStats().eotsReceived > 0);
    if (received) {
        record_.firmwareImages.push_back(image);
        data_.firmware = Firmware::Healthy;
    } else {
        // A failure leaves the firmware corrupt and reception pending, so the device comes back
        // receiving again.
        data_.firmware = Firmware::Corrupt;
        firmwareReceivePending_ = true;
    }
    // Vanishing goes through ScheduleVanish, staying away when faultsUnplug is set; any other end
    // is a normal restart.
    if (state == State::Vanished)
        ScheduleVanish(policy_.faultsUnplug);
    else
        ScheduleRestart();
}

} // namespace sim
