#pragma once

#include "Port.h"

#include <deque>
#include <string>

struct hid_device_;

// The byte stream carried in fixed-size HID reports: number 0x01, payload
// count, index of the report within the write, number of reports, payload.
class CHidPort : public CPort {
public:
    CHidPort();
    ~CHidPort() override;
    CHidPort(const CHidPort&) = delete;
    CHidPort& operator=(const CHidPort&) = delete;

    void SetTimeout(int milliseconds) override { timeout = milliseconds; }
    int Timeout() const override { return timeout; }
    void Open() override;
    void Close() override;
    int Read(unsigned char* buffer, unsigned count) override;
    int Write(const unsigned char* data, int count) override;

private:
    hid_device_* m_device = nullptr;

public:
    int vendorId = 0;
    int productId = 0;

private:
    int m_writeReportLength = 0;
    int m_readReportLength = 0;

public:
    int timeout = 4000;

private:
    std::deque<unsigned char> m_receiveBuffer;
    std::string m_path; // of the open device, to tell a vanished one

    void RequireOpen() const;
    [[noreturn]] void ThrowDeviceError(int savedErrno) const;
    void ReadReports(unsigned count);
    void AppendReport(const unsigned char* report, int got);
    unsigned TakeBuffered(unsigned char* buffer, unsigned count);
};
