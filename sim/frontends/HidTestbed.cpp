#include "HidTestbed.h"

#include "RealTime.h"

#include <umockdev.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace sim {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Vendor page, report 1: 63 bytes in, 63 bytes out.
const uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x95, 0x3F, 0x09, 0x01, 0x81, 0x02, 0x95, 0x3F, 0x09, 0x01, 0x91, 0x02, 0xC0};

std::string Hex(const uint8_t* data, size_t size)
{
    std::string out;
    char b[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(b, sizeof b, "%02X", data[i]);
        out += b;
    }
    return out;
}

std::string Format(const char* format, unsigned a, unsigned b = 0)
{
    char buffer[128];
    snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// hidapi opens a node only if it answers the report-descriptor size ioctl;
// the descriptor ioctl record holds the whole 4100-byte structure.
std::string IoctlRecord(const std::string& node)
{
    const uint32_t size = sizeof kReportDescriptor;
    const uint8_t sizeBytes[4] = {uint8_t(size), uint8_t(size >> 8), 0, 0};
    std::vector<uint8_t> value(4096, 0);
    std::copy(kReportDescriptor, kReportDescriptor + size, value.begin());
    return "@DEV " + node + "\n" +
           "HIDIOCGRDESCSIZE 0 " + Hex(sizeBytes, 4) + "\n" +
           "HIDIOCGRDESC 0 " + Hex(sizeBytes, 4) + Hex(value.data(), value.size()) + "\n";
}

} // namespace

HidTestbed::HidTestbed(Device& device, Options options) : device_(device), options_(std::move(options))
{
    testbed_ = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
    timeBase_ = Millis();
    modelBase_ = device_.Now();
    Sync();
    thread_ = std::thread([this] { Run(); });
}

HidTestbed::~HidTestbed()
{
    stop_ = true;
    thread_.join();
    Lock lock(mutex_);
    RemoveNode();
    g_object_unref(testbed_);
}

std::string HidTestbed::RootDir() const
{
    return root_;
}

std::string HidTestbed::NodePath() const
{
    Lock lock(mutex_);
    return node_;
}

void HidTestbed::Run()
{
    while (!stop_) {
        Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

uint64_t HidTestbed::Millis() const
{
    return options_.clock ? options_.clock() : RealTimeMillis();
}

bool HidTestbed::Paced(uint64_t& next)
{
    if (options_.reportsPerMs == 0)
        return true;
    using namespace std::chrono;
    const uint64_t now = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    if (now < next)
        return false;
    next = std::max(next, now - 1000) + 1000 / options_.reportsPerMs;
    return true;
}

void HidTestbed::Sync()
{
    Step();
}

void HidTestbed::Step()
{
    Lock lock(mutex_);
    // What the host wrote by now reaches the device before its clock moves on
    // to now: a step that comes late must not let the device time out (a
    // prompt repeated, a frame dropped) on bytes that were on their way.
    const uint64_t now = Millis();
    if (fd_ >= 0 && wasOpen_ && HostOpen())
        PumpIn();
    device_.AdvanceTo(modelBase_ + (now > timeBase_ ? now - timeBase_ : 0));
    const bool present = device_.Present();
    if (fd_ >= 0 && (!present || device_.Generation() != generation_))
        RemoveNode();
    if (fd_ < 0 && present)
        AddNode();
    if (fd_ < 0)
        return;
    const bool open = HostOpen();
    if (open && !wasOpen_)
        device_.TryOpen(); // counted only: this path refuses through SetOpenable
    if (!open) {
        // Nobody reads: a real hidraw node drops what the device sends then.
        // The firmware receiver's prompt waits, though, as its sender will
        // only listen once it has opened the node.
        partial_.clear();
        pendingInput_.clear();
        if (!session_->InRawMode())
            session_->Take();
        written_ = false;
    }
    wasOpen_ = open;
    if (!open) {
        session_->ReportHost(false, false);
        return;
    }
    PumpIn();
    PumpOut();
    session_->ReportHost(true, Unread());
}

// Whether the node holds input the host has yet to read. The PTY's peer,
// opened for a moment while the host holds its own, is not its last close.
bool HidTestbed::Unread()
{
    if (!written_)
        return false;
    const int peer = ioctl(fd_, TIOCGPTPEER, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (peer < 0)
        return true;
    // The poll of a tty moves bytes still queued for it into its input first.
    pollfd p{peer, POLLIN, 0};
    written_ = poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    close(peer);
    return written_;
}

void HidTestbed::AddNode()
{
    nodeIndex_ = nextIndex_++;
    const unsigned n = nodeIndex_;
    const std::string usb = Format("/devices/pci0000:00/usb1/1-%u", n + 1);
    const std::string iface = usb + Format("/1-%u:1.0", n + 1);
    const std::string hid = iface + Format("/0003:0483:A00F.%04X", n + 1);
    const std::string raw = hid + Format("/hidraw/hidraw%u", n);
    node_ = Format("/dev/hidraw%u", n);
    const std::string tree =
        "P: " + raw + "\nN: " + node_.substr(5) + "\nE: DEVNAME=" + node_ + "\nE: SUBSYSTEM=hidraw\n" +
        Format("A: dev=243:%u\n", n) + Format("L: device=../../../0003:0483:A00F.%04X\n\n", n + 1) +
        "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:00000483:0000A00F\nE: HID_NAME=QV-734wifi\n" +
        "E: HID_UNIQ=" + options_.serial + "\nH: report_descriptor=" +
        Hex(kReportDescriptor, sizeof kReportDescriptor) + "\n\n" +
        "P: " + iface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n\n" +
        "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=0483\nA: idProduct=a00f\n" +
        "A: serial=" + options_.serial + "\nA: manufacturer=QV\nA: product=QV-734wifi\n" +
        "A: bcdDevice=0100\nA: busnum=1\n" + Format("A: devnum=%u\n\n", n + 2);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, tree.c_str(), &error))
        throw std::runtime_error(std::string("umockdev: ") + error->message);
    const std::string ioctlFile = root_ + Format("/hidraw%u.ioctl", n);
    std::ofstream(ioctlFile) << IoctlRecord(node_);
    if (!umockdev_testbed_load_ioctl(testbed_, node_.c_str(), ioctlFile.c_str(), &error))
        throw std::runtime_error(std::string("umockdev ioctl: ") + error->message);
    sysPaths_ = {"/sys" + raw, "/sys" + hid, "/sys" + iface, "/sys" + usb};
    fd_ = umockdev_testbed_get_dev_fd(testbed_, node_.c_str());
    // A child that inherits the PTY master (the utility, a clipboard tool
    // that lingers) keeps it open past RemoveNode, and the host's handle
    // then never sees the hang-up of a vanished device.
    fcntl(fd_, F_SETFD, fcntl(fd_, F_GETFD) | FD_CLOEXEC);
    // Binary reports: no line discipline on the PTY.
    termios t;
    if (tcgetattr(fd_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    char link[256] = {0};
    const ssize_t len = readlink((root_ + node_).c_str(), link, sizeof link - 1);
    ptyName_ = len > 0 ? std::string(link, len) : std::string();
    generation_ = device_.Generation();
    session_ = device_.Connect();
    wasOpen_ = false;
    written_ = false;
    partial_.clear();
    if (!openable_)
        SetOpenable(false);
}

void HidTestbed::RemoveNode()
{
    if (fd_ < 0)
        return;
    // The testbed keeps the PTY master and closes it itself at the end: put
    // /dev/null in its place, so that the host's handle sees the hang-up now.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, fd_);
    close(null);
    fd_ = -1;
    for (const auto& path : sysPaths_)
        umockdev_testbed_remove_device(testbed_, path.c_str());
    unlink((root_ + "/dev/.ptymap/_dev_pts_" + ptyName_.substr(ptyName_.rfind('/') + 1)).c_str());
    sysPaths_.clear();
    node_.clear();
    session_.reset();
}

void HidTestbed::SetOpenable(bool openable)
{
    Lock lock(mutex_);
    openable_ = openable;
    if (fd_ < 0)
        return;
    const std::string path = root_ + node_;
    unlink(path.c_str());
    if (symlink(openable ? ptyName_.c_str() : "/nonexistent/hidraw", path.c_str()) != 0)
        throw std::runtime_error("cannot replace the hidraw node");
}

bool HidTestbed::HostOpen() const
{
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0)
        return false;
    return !(p.revents & POLLHUP);
}

void HidTestbed::PumpIn()
{
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        partial_.insert(partial_.end(), buffer, buffer + n);
    }
    while (partial_.size() >= size_t(kReportLength) && Paced(nextIn_)) {
        std::vector<uint8_t> report(partial_.begin(), partial_.begin() + kReportLength);
        partial_.erase(partial_.begin(), partial_.begin() + kReportLength);
        outputReports_.push_back(report);
        if (options_.forward) {
            const size_t c = std::min<size_t>(report[1], kReportLength - 4);
            session_->Receive(report.data() + 4, c);
        }
    }
}

void HidTestbed::PumpOut()
{
    for (const auto& report : pendingInput_)
        WriteReport(report);
    pendingInput_.clear();
    const size_t payload = kReportLength - 4;
    if (!Paced(nextOut_))
        return;
    Bytes bytes = session_->Take(options_.reportsPerMs ? payload : SIZE_MAX);
    const size_t reports = (bytes.size() + payload - 1) / payload;
    for (size_t k = 0; k < reports; ++k) {
        const size_t from = k * payload;
        const size_t c = std::min(payload, bytes.size() - from);
        std::vector<uint8_t> report(kReportLength, 0);
        report[0] = 0x01;
        report[1] = uint8_t(c);
        report[2] = uint8_t(k + 1);
        report[3] = uint8_t(reports);
        std::copy(bytes.begin() + from, bytes.begin() + from + c, report.begin() + 4);
        WriteReport(report);
    }
}

void HidTestbed::WriteReport(const std::vector<uint8_t>& report)
{
    std::vector<uint8_t> whole(report);
    whole.resize(kReportLength, 0);
    size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = write(fd_, whole.data() + done, whole.size() - done);
        if (n > 0) {
            done += size_t(n);
            written_ = true;
        }
        else if (errno == EAGAIN || errno == EINTR)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        else
            return;
    }
}

std::vector<std::vector<uint8_t>> HidTestbed::OutputReports() const
{
    Lock lock(mutex_);
    return outputReports_;
}

void HidTestbed::SendInputReport(const std::vector<uint8_t>& report)
{
    Lock lock(mutex_);
    pendingInput_.push_back(report);
}

bool HidTestbed::WaitForHostOpen(int timeoutMs) const
{
    const uint64_t until = RealTimeMillis() + timeoutMs;
    for (;;) {
        {
            Lock lock(mutex_);
            if (fd_ >= 0 && HostOpen())
                return true;
        }
        if (RealTimeMillis() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool HidTestbed::WaitForHostClosed(int timeoutMs) const
{
    const uint64_t until = RealTimeMillis() + timeoutMs;
    for (;;) {
        {
            Lock lock(mutex_);
            if (fd_ < 0 || !HostOpen())
                return true;
        }
        if (RealTimeMillis() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace sim
