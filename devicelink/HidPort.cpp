#include "HidPort.h"

#include "CancelSignal.h"
#include "Exceptions.h"
#include "ReadDeadline.h"
#include "platform/HidLastError.h"
#include "platform/HidReportDescriptor.h"

#include <hidapi/hidapi.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

bool g_libraryInitialised = false;

const int kUnableToConnectCode = 0x11223344;
const int kMaxReportsPerWrite = 255;
// A report's count byte can say no more; the rest of a longer report stays zero.
const int kMaxPayloadPerReport = 255;
// Every read and write allocates and sends reports of the device's length.
const int kMaxReportLength = 16384;

// Text of a vanished device, as the firmware flow expects it.
const char* const kNotConnected = "The device is not connected.";

} // namespace

CHidPort::CHidPort()
{
    if (!g_libraryInitialised) {
        HidClearLastError();
        if (hid_init() == 0)
            g_libraryInitialised = true;
        else
            hid_exit();
    }
}

CHidPort::~CHidPort()
{
    Close();
    hid_exit();
    g_libraryInitialised = false;
}

void CHidPort::Open()
{
    Close();
    if (vendorId == 0) {
        vendorId = 0x0483;
        productId = 0xA00F;
    }
    hid_device_info* list = hid_enumerate(vendorId, productId);
    if (!list) {
        HidKeepLastError();
        throw kzrutil::IOException(_("Device not detected"));
    }
    const hid_device_info* entry = list;
    while (entry && (entry->vendor_id != (vendorId & 0xFFFF) || entry->product_id != (productId & 0xFFFF)))
        entry = entry->next;
    if (!entry || !entry->path) {
        hid_free_enumeration(list);
        throw kzrutil::IOException(_("Device not detected"));
    }
    const std::string path = entry->path;
    m_device = hid_open_path(path.c_str());
    hid_free_enumeration(list);
    if (!m_device) {
        HidKeepLastError();
        const wxString text(hid_last_error());
        wxLogError("hid error: %s", text);
        throw kzrutil::IOException(wxString::Format(_("Unable to connect to device: %s"), text), kUnableToConnectCode);
    }
    m_path = path;
    const int length = OutputReportLength(ReadReportDescriptor(path));
    if (length <= 4) {
        Close();
        throw kzrutil::IOException(wxString::Format(
            "The device's output report length (%d bytes) leaves no room for data", length));
    }
    if (length > kMaxReportLength) {
        Close();
        throw kzrutil::IOException(wxString::Format(
            "The device's output report length (%d bytes) is above the largest report hidraw passes (%d bytes)",
            length, kMaxReportLength));
    }
    // The settling pause of a fresh open; the exit need not wait it out,
    // whatever follows then fails at once.
    DeviceExitSignal().Wait(500);
    m_writeReportLength = length;
    m_readReportLength = length;
}

void CHidPort::Close()
{
    if (m_device) {
        hid_close(m_device);
        m_device = nullptr;
    }
}

void CHidPort::RequireOpen() const
{
    if (!m_device)
        throw kzrutil::IOException("Null handle");
}

void CHidPort::ThrowDeviceError(int savedErrno) const
{
    // Linux has no "device not connected" error of its own: a gone node, or
    // the errors of a vanished hidraw node, stand for it.
    if (HidNodeVanished(m_path) || savedErrno == ENODEV || savedErrno == EIO)
        throw kzrutil::IOException(kNotConnected);
    const wchar_t* text = hid_error(m_device);
    throw kzrutil::IOException(wxString(text ? text : L"Success"));
}

int CHidPort::Write(const unsigned char* data, int count)
{
    RequireOpen();
    const int payload = std::min(m_writeReportLength - 4, kMaxPayloadPerReport);
    if (count <= 0)
        return 0;
    const int reports = count / payload + (count % payload != 0);
    if (reports > kMaxReportsPerWrite)
        throw kzrutil::IOException(wxString::Format(
            "A write of %d bytes needs more than %d reports", count, kMaxReportsPerWrite));
    std::vector<unsigned char> report(m_writeReportLength);
    int sent = 0;
    for (int k = 1; k <= reports; ++k) {
        const int c = std::min(payload, count - sent);
        std::fill(report.begin(), report.end(), 0);
        report[0] = 0x01;
        report[1] = static_cast<unsigned char>(c);
        report[2] = static_cast<unsigned char>(k);
        report[3] = static_cast<unsigned char>(reports);
        std::copy(data + sent, data + sent + c, report.begin() + 4);
        errno = 0;
        if (hid_write(m_device, report.data(), report.size()) != m_writeReportLength)
            ThrowDeviceError(errno);
        sent += c;
    }
    return sent;
}

void CHidPort::AppendReport(const unsigned char* report, int got)
{
    const int payload = m_readReportLength - 4;
    const int claimed = report[1];
    const int present = std::max(0, std::min(payload, got - 4));
    const int c = std::min(claimed, present);
    if (claimed > c)
        wxLogMessage("HID report claims %d payload bytes, %d present", claimed, c);
    m_receiveBuffer.insert(m_receiveBuffer.end(), report + 4, report + 4 + c);
}

unsigned CHidPort::TakeBuffered(unsigned char* buffer, unsigned count)
{
    std::copy(m_receiveBuffer.begin(), m_receiveBuffer.begin() + count, buffer);
    m_receiveBuffer.erase(m_receiveBuffer.begin(), m_receiveBuffer.begin() + count);
    return count;
}

// The timeout counts from the start of the read, whatever the device sends
// meanwhile (reports without payload among it). It is spent in short waits,
// so that the exit, which counts as the timeout, ends a read at once.
void CHidPort::ReadReports(unsigned count)
{
    constexpr unsigned kSliceMs = 100;
    std::vector<unsigned char> report(std::max(m_readReportLength, 2));
    CReadDeadline deadline(timeout);
    do {
        const unsigned wait = std::min(deadline.Left(), kSliceMs);
        errno = 0;
        const int got = hid_read_timeout(m_device, report.data(), report.size(), static_cast<int>(wait));
        if (got < 0)
            ThrowDeviceError(errno);
        if (got == 0)
            deadline.Waited(wait);
        if (got >= 2)
            AppendReport(report.data(), got);
    } while (m_receiveBuffer.size() < count && !deadline.Over());
}

int CHidPort::Read(unsigned char* buffer, unsigned count)
{
    RequireOpen();
    if (m_receiveBuffer.size() < count)
        ReadReports(count);
    if (m_receiveBuffer.size() < count)
        return 0;
    return static_cast<int>(TakeBuffered(buffer, count));
}
