/*
 * Runs InProcessPort against an in-process Device under a virtual clock. It checks that reads are
 * all-or-nothing within the timeout and that waits sleep on the clock rather than in real time. It
 * also checks that opening, losing and regaining the device raise the IOExceptions and
 * reconnection behaviour expected of the USB port.
 */
#include "InProcessPort.h"

#include "Exchange.h"

#include <Clock.h>
#include <Exceptions.h>

#include <gtest/gtest.h>

using namespace sim;

namespace {

struct InProcess : ::testing::Test {
    CVirtualClock clock;
    // Declared after the clock it installs, so it is built after the clock and destroyed before
    // it; the port comes last and is built from the device above.
    CScopedClock scoped{clock};
    Device device;
    InProcessPort port{device};

    Bytes ReadAll(unsigned n)
    {
        Bytes out(n);
        // Gives an empty vector unless exactly n bytes arrived.
        return port.Read(out.data(), n) == int(n) ? out : Bytes{};
    }
    void Send(const Bytes& frame) { port.Write(frame.data(), int(frame.size())); }
};

std::string MessageOf(kzrutil::Throwable& e)
{
    return e.what();
}

} // namespace

TEST_F(InProcess, CarriesCommandsAndRepliesAllOrNothing)
{
    port.Open();
    port.SetTimeout(500);
    Send(EncodeFrame('S', 0x04, {}));
    const Bytes reply = EncodeFrame('M', 0x04, device.Data().serial);
    unsigned char big[64];
    // The 12-byte reply (four framing bytes and eight serial bytes) cannot fill 13, so Read waits
    // out the whole 500 ms timeout and returns 0.
    EXPECT_EQ(port.Read(big, 13), 0); // one more than there is: nothing, after the timeout
    EXPECT_EQ(clock.TotalSlept(), 500u);
    EXPECT_EQ(ReadAll(12), reply);    // the bytes stayed
}

TEST_F(InProcess, WaitsOnTheProductsClockForALateReply)
{
    port.Open();
    port.SetTimeout(1000);
    // The 300 ms delay falls inside the 1000 ms timeout, so the read succeeds after sleeping
    // exactly the delay.
    device.InjectFault(Fault::On(Fault::Kind::Delay).DelayMs(300));
    Send(EncodeFrame('T', 0x02, {}));
    EXPECT_EQ(ReadAll(7).size(), 7u);
    EXPECT_EQ(clock.TotalSlept(), 300u);
}

TEST_F(InProcess, OpenFailsLikeTheUsbPort)
{
    device.Unplug();
    try {
        port.Open();
        FAIL();
    } catch (kzrutil::IOException& e) {
        EXPECT_EQ(MessageOf(e), "Device not detected");
    }
    device.Plug();
    // One refused open reports error code 0x11223344, and the Open after it succeeds.
    device.RefuseOpens(1);
    try {
        port.Open();
        FAIL();
    } catch (kzrutil::IOException& e) {
        EXPECT_EQ(e.getCode(), 0x11223344);
    }
    port.Open();
    unsigned char b[1];
    port.Close();
    EXPECT_THROW(port.Read(b, 1), kzrutil::IOException);
}

TEST_F(InProcess, AResetDeviceIsGoneUntilItReEnumerates)
{
    device.SetRestartPolicy({100, 4000, 0});
    port.Open();
    Send(EncodeFrame('T', 0x01, {}));
    EXPECT_EQ(ReadAll(4), EncodeFrame('T', 0xFE, {}));
    // Sleeping the virtual clock past the 100 ms delay removes the device, so the next write
    // throws.
    clock.SleepMillis(100);
    try {
        Send(EncodeFrame('S', 0x04, {}));
        FAIL();
    } catch (kzrutil::IOException& e) {
        EXPECT_NE(MessageOf(e).find("The device is not connected."), std::string::npos);
    }
    // Back after 4000 ms: the reconnection wait finds it on its second attempt.
    EXPECT_TRUE(port.WaitForReconnection());
    // Three opens: the first Open plus two attempts made by the reconnection wait.
    EXPECT_EQ(device.Record().opens, 3u);
    EXPECT_EQ(port.Timeout(), 5000);
}

TEST_F(InProcess, ReconnectionGivesUpOnADeviceThatNeverReturns)
{
    device.SetRestartPolicy({0, -1, 0});
    port.Open();
    Send(EncodeFrame('T', 0x01, {}));
    EXPECT_FALSE(port.WaitForReconnection());
    EXPECT_FALSE(port.IsOpen());
    // The wait gives up after 13000 ms of virtual sleep: 3000 plus five times 2000.
    EXPECT_EQ(clock.TotalSlept(), 3000u + 5 * 2000u);
}
