#pragma once

#include "Device.h"
#include "Session.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace sim {

// The simulated interface as a hidraw node (vendor 0x0483, product 0xA00F) in
// a umockdev testbed, so that hidapi's hidraw backend and the product's port
// run unchanged. Creating it sets UMOCKDEV_DIR; hidapi calls in this process
// see the testbed only when it runs under umockdev-wrapper, and so does a
// child started with that environment under umockdev-wrapper.
//
// A thread of its own carries whole reports over the node's PTY and runs the
// device in real time. When the device drops off the bus the node goes away
// (reads and writes of an open handle fail); when it comes back it shows up
// under a new node name, as a re-enumerated device does.
class HidTestbed {
public:
    // The report descriptor declares report 1 with 63 data bytes each way:
    // L = 64, P = 60.
    static constexpr int kReportLength = 64;

    struct Options {
        std::string serial = "QV734SIM0001";
        // Bytes of each output report from the host go to the device model.
        bool forward = true;
        // The device's time source in milliseconds; real time when unset. A
        // test on a virtual clock passes it (with Sync after each of its
        // sleeps, see SimClock) so that restarts follow the product's waits.
        std::function<uint64_t()> clock;
        // Carry at most one report per millisecond each way, as a
        // full-speed USB link does; 0 lifts the limit.
        unsigned reportsPerMs = 0;
    };

    HidTestbed(Device& device, Options options);
    explicit HidTestbed(Device& device) : HidTestbed(device, Options{}) {}
    ~HidTestbed();
    HidTestbed(const HidTestbed&) = delete;
    HidTestbed& operator=(const HidTestbed&) = delete;

    std::string RootDir() const;
    // The node's path while the device is on the bus, else empty.
    std::string NodePath() const;
    // Brings the testbed in line with the device (presence) at once.
    void Sync();
    // A present node that cannot be opened, as without access rights.
    void SetOpenable(bool openable);

    // Raw view, for port tests: every output report the host wrote, whole.
    std::vector<std::vector<uint8_t>> OutputReports() const;
    // Sends one input report as it is (padded with zeros to L).
    void SendInputReport(const std::vector<uint8_t>& report);
    // Waits until the host has the node open.
    bool WaitForHostOpen(int timeoutMs) const;
    // Waits until the host holds the node no longer (or it is gone).
    bool WaitForHostClosed(int timeoutMs) const;

private:
    void Run();
    void Step();
    void AddNode();
    void RemoveNode();
    void PumpIn();
    void PumpOut();
    bool HostOpen() const;
    bool Unread();
    void WriteReport(const std::vector<uint8_t>& report);

    Device& device_;
    Options options_;
    UMockdevTestbed* testbed_ = nullptr;
    std::string root_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<Session> session_;
    unsigned generation_ = 0;
    int fd_ = -1;
    unsigned nodeIndex_ = 0;  // of the current node
    unsigned nextIndex_ = 0;
    std::string node_;        // "/dev/hidrawN"
    std::vector<std::string> sysPaths_; // child first
    std::string ptyName_;
    bool openable_ = true;
    bool wasOpen_ = false;
    bool written_ = false; // reports written that the host may not have read
    std::vector<uint8_t> partial_;
    std::vector<std::vector<uint8_t>> outputReports_;
    std::vector<std::vector<uint8_t>> pendingInput_;
    uint64_t Millis() const;
    bool Paced(uint64_t& next);
    uint64_t timeBase_ = 0;
    uint64_t modelBase_ = 0;
    uint64_t nextIn_ = 0;  // microseconds, when pacing
    uint64_t nextOut_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace sim
