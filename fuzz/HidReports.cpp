// The USB HID port's report splitting and joining, with hidapi's I/O faked
// at link time (the target links with --wrap for every hid_* call the port
// makes, and for the report-descriptor read from sysfs), so no device is
// needed. Byte 0 sets the report length (5 to 260 bytes); then each
// operation byte is a read, a write, a reopen or a failing write, and every
// input report the port reads comes from the input as it stands then: a
// length byte (0xFF an error, 0xFE a timeout) and that many report bytes.
#include "support/FuzzEnvironment.h"

#include <Exceptions.h>
#include <HidPort.h>

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

struct CFakeDevice {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    int reportLength = 0;
    bool failNextWrite = false;
    std::vector<std::vector<unsigned char>> written;
    // The payload bytes of the reports read, in order, not yet returned.
    std::deque<unsigned char> expected;

    bool Take(uint8_t& byte)
    {
        if (offset >= size)
            return false;
        byte = data[offset++];
        return true;
    }
};

CFakeDevice g_device;
hid_device_info g_info;
char g_path[] = "/dev/qv-fuzz-hidraw";
// Any non-null handle will do: the fake never looks behind it.
hid_device* const kHandle = reinterpret_cast<hid_device*>(&g_device);

// Vendor page, one output report of reportLength - 1 data bytes after its number.
std::vector<unsigned char> Descriptor(int reportLength)
{
    const unsigned count = static_cast<unsigned>(reportLength - 1);
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08,
            0x96, static_cast<unsigned char>(count & 0xFF), static_cast<unsigned char>(count >> 8),
            0x91, 0x02, 0xC0};
}

} // namespace

std::vector<unsigned char> FakeReportDescriptor(const std::string&) __asm__(
    "__wrap__Z20ReadReportDescriptorRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
std::vector<unsigned char> FakeReportDescriptor(const std::string&)
{
    return Descriptor(g_device.reportLength);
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

int __wrap_hid_write(hid_device*, const unsigned char* report, size_t length)
{
    if (g_device.failNextWrite) {
        g_device.failNextWrite = false;
        return -1;
    }
    g_device.written.emplace_back(report, report + length);
    return static_cast<int>(length);
}

int __wrap_hid_read_timeout(hid_device*, unsigned char* report, size_t length, int)
{
    uint8_t n;
    if (!g_device.Take(n) || n == 0xFE)
        return 0;
    if (n == 0xFF)
        return -1;
    const size_t got = std::min({size_t{n}, length, g_device.size - g_device.offset});
    std::memcpy(report, g_device.data + g_device.offset, got);
    g_device.offset += got;
    if (got >= 2 && got > 4) {
        const size_t payload = static_cast<size_t>(g_device.reportLength - 4);
        const size_t c = std::min({size_t{report[1]}, got - 4, payload});
        g_device.expected.insert(g_device.expected.end(), report + 4, report + 4 + c);
    }
    return static_cast<int>(got);
}

} // extern "C"

namespace {

void Read(CHidPort& port, unsigned count)
{
    std::vector<unsigned char> buffer(count);
    const int got = port.Read(buffer.data(), count);
    if (got != 0 && got != static_cast<int>(count))
        std::abort();
    if (got == 0 && count)
        return;
    // What the reports carried, in order; report boundaries mean nothing.
    if (g_device.expected.size() < count
        || !std::equal(buffer.begin(), buffer.end(), g_device.expected.begin()))
        std::abort();
    g_device.expected.erase(g_device.expected.begin(), g_device.expected.begin() + count);
}

void Write(CHidPort& port, unsigned count)
{
    std::vector<unsigned char> data(count);
    for (unsigned i = 0; i < count; ++i)
        data[i] = static_cast<unsigned char>(i * 31 + 1);
    g_device.written.clear();
    const int sent = port.Write(data.data(), static_cast<int>(count));
    const int length = g_device.reportLength;
    // A report's count byte says at most 255.
    const unsigned payload = std::min(static_cast<unsigned>(length - 4), 255u);
    const size_t reports = (count + payload - 1) / payload;
    if (sent != static_cast<int>(count) || g_device.written.size() != reports)
        std::abort();
    size_t at = 0;
    for (size_t k = 0; k < reports; ++k) {
        const auto& report = g_device.written[k];
        const size_t c = std::min<size_t>(payload, count - at);
        if (report.size() != static_cast<size_t>(length) || report[0] != 0x01 || report[1] != c
            || report[2] != k + 1 || report[3] != reports
            || !std::equal(report.begin() + 4, report.begin() + 4 + c, data.begin() + at)
            || std::any_of(report.begin() + 4 + c, report.end(), [](unsigned char b) { return b != 0; }))
            std::abort();
        at += c;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzEnvironment::Get();
    if (size < 1)
        return 0;
    g_device = CFakeDevice();
    g_device.data = data;
    g_device.size = size;
    g_device.offset = 1;
    g_device.reportLength = 5 + data[0];

    CHidPort port;
    try {
        port.Open();
    } catch (kzrutil::Throwable&) {
        std::abort(); // the fake device always opens
    }
    uint8_t op;
    while (g_device.Take(op)) {
        uint8_t a = 0, b = 0;
        try {
            switch (op % 5) {
            case 0:
                g_device.Take(a);
                Read(port, a);
                break;
            case 1:
                g_device.Take(a);
                g_device.Take(b);
                Write(port, (a | b << 8) % 1500);
                break;
            case 2:
                port.Open();
                break;
            case 3:
                g_device.failNextWrite = true;
                Write(port, 1 + op % 200);
                std::abort(); // a failed report write must throw
                break;
            default:
                port.Close();
                port.Open();
                break;
            }
        } catch (kzrutil::Throwable&) {
            // Device errors and timeouts are the port's to throw.
            g_device.failNextWrite = false;
        }
    }
    return 0;
}
