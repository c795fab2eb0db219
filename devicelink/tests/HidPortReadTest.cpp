// CHidPort's reads against a device whose reports arrive on a virtual
// clock: the target links with --wrap for every hid_* call the port makes
// and for the report-descriptor read from sysfs, so no device is needed and
// hours of device time pass at once.
#include "HidPort.h"

#include "CancelSignal.h"
#include "Clock.h"

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

const int kReportLength = 64;

struct CTimedReport {
    uint64_t due; // steady time at which the device has sent it
    std::vector<unsigned char> bytes;
};

// The device side: reports due at given times, and the exit coming at one.
struct CFakeDevice {
    CVirtualClock* clock = nullptr;
    std::deque<CTimedReport> reports;
    uint64_t exitAt = UINT64_MAX;
    unsigned reads = 0;
};

CFakeDevice g_device;
hid_device_info g_info;
char g_path[] = "/dev/qv-fake-hidraw";
hid_device* const kHandle = reinterpret_cast<hid_device*>(&g_device);

std::vector<unsigned char> InputReport(unsigned payload, unsigned char fill)
{
    std::vector<unsigned char> report(kReportLength, 0);
    report[0] = 0x01;
    report[1] = static_cast<unsigned char>(payload);
    std::fill(report.begin() + 4, report.begin() + 4 + payload, fill);
    return report;
}

} // namespace

// Vendor page, report 1 with kReportLength - 1 output bytes after its number.
std::vector<unsigned char> FakeReportDescriptor(const std::string&) __asm__(
    "__wrap__Z20ReadReportDescriptorRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
std::vector<unsigned char> FakeReportDescriptor(const std::string&)
{
    const unsigned count = kReportLength - 1;
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08,
            0x96, static_cast<unsigned char>(count & 0xFF), static_cast<unsigned char>(count >> 8),
            0x91, 0x02, 0xC0};
}

extern "C" {

int __wrap_hid_init() { return 0; }
int __wrap_hid_exit() { return 0; }

hid_device_info* __wrap_hid_enumerate(unsigned short vendor, unsigned short product)
{
    g_info = {};
    g_info.path = g_path;
    g_info.vendor_id = vendor;
    g_info.product_id = product;
    return &g_info;
}

void __wrap_hid_free_enumeration(hid_device_info*) {}
hid_device* __wrap_hid_open_path(const char*) { return kHandle; }
void __wrap_hid_close(hid_device*) {}
const wchar_t* __wrap_hid_error(hid_device*) { return L"fake hid error"; }
int __wrap_hid_write(hid_device*, const unsigned char*, size_t length) { return static_cast<int>(length); }

// Waits on the virtual clock for the next report, at most ms.
int __wrap_hid_read_timeout(hid_device*, unsigned char* report, size_t length, int ms)
{
    CFakeDevice& d = g_device;
    ++d.reads;
    const uint64_t now = d.clock->SteadyMillis();
    const uint64_t until = now + static_cast<uint64_t>(std::max(ms, 0));
    const bool ready = !d.reports.empty() && d.reports.front().due <= until;
    const uint64_t to = ready ? std::max(now, d.reports.front().due) : until;
    d.clock->Advance(to - now);
    if (d.clock->SteadyMillis() >= d.exitAt)
        DeviceExitSignal().Cancel();
    if (!ready)
        return 0;
    const auto& bytes = d.reports.front().bytes;
    const size_t n = std::min(length, bytes.size());
    std::memcpy(report, bytes.data(), n);
    d.reports.pop_front();
    return static_cast<int>(n);
}

} // extern "C"

namespace {

class HidPortRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_device = CFakeDevice();
        g_device.clock = &clock;
        port.Open();
        start = clock.SteadyMillis();
    }
    void TearDown() override { DeviceExitSignal().Reset(); }

    // Reports of payload bytes every period ms from the start, n of them.
    void Stream(unsigned n, unsigned period, unsigned payload)
    {
        for (unsigned i = 1; i <= n; ++i)
            g_device.reports.push_back({start + uint64_t(i) * period, InputReport(payload, 0x5A)});
    }
    uint64_t Elapsed() { return clock.SteadyMillis() - start; }

    CVirtualClock clock;
    CScopedClock scoped{clock};
    CHidPort port;
    uint64_t start = 0;
};

// A read ends when its timeout has passed since it began, whatever the
// device sends meanwhile; the exit ends it within one 100 ms wait.
TEST_F(HidPortRead, AReadEndsOnItsTimeoutOrTheExitWhateverTheDeviceSends)
{
    const struct Case {
        const char* name;
        int timeout;
        unsigned reports, period, payload; // a stream of reports from the start
        uint64_t lastAt;                   // then one of 4 bytes at this time; 0: none
        uint64_t exitAt;                   // from the start; 0: no exit
        unsigned count;
        int result;
        uint64_t endsBy;
    } cases[] = {
        // Each of the first four would hold an unbounded read for as long as the device goes on.
        {"empty reports every 100 ms", 5000, 600, 100, 0, 60100, 0, 4, 0, 5000 + 100},
        {"one byte every 100 ms, fewer than asked for", 2000, 600, 100, 1, 0, 0, 100, 0, 2000 + 100},
        {"the exit among empty reports every 50 ms", 600000, 60000, 50, 0, 0, 1000, 4, 0, 1000 + 100},
        {"the exit among one-byte reports", 600000, 60000, 50, 1, 0, 1000, 10000, 0, 1000 + 100},
        {"empty reports, then the bytes in time", 5000, 40, 100, 0, 4100, 0, 4, 4, 4100},
        {"a report just inside the timeout", 5000, 0, 0, 0, 4900, 0, 4, 4, 4900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_device.reports.clear();
        DeviceExitSignal().Reset();
        start = clock.SteadyMillis();
        Stream(c.reports, c.period, c.payload);
        if (c.lastAt)
            g_device.reports.push_back({start + c.lastAt, InputReport(4, 0x33)});
        g_device.exitAt = c.exitAt ? start + c.exitAt : UINT64_MAX;
        port.SetTimeout(c.timeout);
        std::vector<unsigned char> got(c.count);
        EXPECT_EQ(port.Read(got.data(), c.count), c.result);
        EXPECT_LE(Elapsed(), c.endsBy);
        if (c.result == 0) {
            EXPECT_FALSE(g_device.reports.empty()) << "the device had more to send";
            // Whatever arrived stays for the next read.
            const unsigned arrived = c.payload ? unsigned(Elapsed() / c.period) : 0;
            port.SetTimeout(0);
            if (arrived) {
                EXPECT_EQ(port.Read(got.data(), arrived), int(arrived));
            }
        }
    }
}

} // namespace
