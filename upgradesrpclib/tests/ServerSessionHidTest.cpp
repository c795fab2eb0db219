// Whole server-driven sessions through the real USB HID port: hidapi's
// hidraw backend on the simulated interface's node in a umockdev testbed
// (run under umockdev-wrapper), against the local update server.
#include "SessionTestSupport.h"

#include "EventLoopHelpers.h"
#include "Exceptions.h"
#include "HidPort.h"
#include "Link.h"

#include "DemoScenario.h"

#include <Device.h>
#include <HidTestbed.h>
#include <SimClock.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace {

using Request = lumorarpc::pbRequest;

class HidSessionTest : public ::testing::Test {
protected:
    HidSessionTest()
    {
        clock.AddSleepHook([this] { bed.Sync(); });
        device.SetRestartPolicy({100, 1500, 0});
        // A sender held back longer than the receiver's idle time after its
        // prompt meets a second prompt as its block's answer, which the
        // strict transfer takes for garbage: a real receiver's pace, not a
        // fifth of a second that a loaded host may well take.
        device.Update([](sim::DeviceData& d) { d.xmodemIdleMs = 3000; });
        port.vendorId = 0x0483;
        port.productId = 0xA00F;
        port.Open();
        port.SetTimeout(5000);
        link.SetPort(&port);
        session->SetProgressSink(&sink);
        request.set_type(Request::EFWUpdate);
        session->FillAppInfo(request.mutable_appinfo());
    }
    ~HidSessionTest() override
    {
        EXPECT_TRUE(server.Problems().empty());
        if (HasFailure())
            for (const auto& record : log.Records())
                std::cerr << "log: " << record.text << "\n";
    }

    static sim::HidTestbed::Options Options(sim::SimClock& clock)
    {
        sim::HidTestbed::Options options;
        options.clock = clock.TimeSource();
        return options;
    }

    std::vector<uint8_t> CardFile(const std::string& path)
    {
        return device.WithCard([&](sim::SimCard& card) { return card.FileContent(path).value_or(sim::Bytes{}); });
    }

    sim::SimClock clock;
    CScopedClock scoped{clock};
    CCapturedLog log;
    sim::Device device;
    sim::HidTestbed bed{device, Options(clock)};
    CHidPort port;
    CLink link;
    CTestUpdateServer server;
    std::unique_ptr<CTestSession> session = std::make_unique<CTestSession>(server.Url());
    CRecordingSink sink;
    Request request;
    lumorarpc::pbResponse response;
};

} // namespace

TEST_F(HidSessionTest, TheDemoScenarioRunsTheWholeFirmwareUpdate)
{
    server.SetHandler(MakeDemoScenario());

    session->RunServerSession(link, request, response);

    std::vector<Request::RequestType> types;
    const auto requests = server.Requests();
    for (const auto& r : requests)
        types.push_back(r.request.type());
    EXPECT_EQ(types, (std::vector<Request::RequestType>{Request::EFWUpdate, Request::EResponses, Request::EResponses,
                         Request::EFWWritten, Request::EPackWritten, Request::EFileWritten}));
    ASSERT_EQ(requests.size(), 6u);
    const std::string versions("\x01\xF7\x00\x03\x02\x00\x01\x00\x00\x00", 10);
    EXPECT_EQ(ResultsOf(requests[1].request), (std::vector<std::string>{RecordOf('S', 0x14, versions)}));
    EXPECT_EQ(ResultsOf(requests[2].request), (std::vector<std::string>{RecordOf('S', 0xFE, "")}));
    EXPECT_EQ(requests[1].request.appinfo().os(), ""); // only the first request carries it
    EXPECT_EQ(requests[0].request.appinfo().os(), "windows");

    const auto record = device.Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    const std::string image = DemoImage();
    ASSERT_GE(record.firmwareImages[0].size(), image.size());
    EXPECT_EQ(sim::Bytes(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + image.size()),
        ToBytes(image));
    EXPECT_EQ(record.restarts, 2u); // into firmware reception, then after it
    EXPECT_EQ(device.Data().firmware, sim::Firmware::Healthy);
    EXPECT_EQ(CardFile("/5.bin"), ToBytes(DemoPack()));
    EXPECT_EQ(CardFile(DemoFileName()), ToBytes(DemoFileContent()));
    EXPECT_TRUE(device.WithCard([](sim::SimCard& card) { return card.DirectoryExists("web"); }));
    EXPECT_EQ(response.displayhtml(), "<p>The firmware update is complete.</p>");
    EXPECT_EQ(session->GetStatusText(), "<p>The firmware update is complete.</p>");
}

namespace {

struct HidVanishCase {
    const char* name;
    sim::XmodemReceiver::Point point;
    unsigned index;
    bool answered;
    bool succeeds;
    const char* log;
};

class HidVanishingDevice : public HidSessionTest, public ::testing::WithParamInterface<HidVanishCase> {};

void PrintTo(const HidVanishCase& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

// The USB port's wording for a vanished device decides whether a device
// that drops off during the transfer had the whole image.
TEST_P(HidVanishingDevice, CountsAsSentOnlyWhenEveryImageByteWasAcknowledged)
{
    const HidVanishCase c = GetParam();
    sim::XmodemReceiver::Injection injection;
    injection.point = c.point;
    injection.index = c.index;
    injection.vanish = true;
    if (!c.answered)
        injection.answer.emplace(); // no answer at all
    device.AddXmodemInjection(injection);
    server.Enqueue(CommandsReply({{'S', "\x06"}}));
    server.Enqueue(CScriptedReply::File("image.bin", PatternBytes(1000, 4)));
    server.Enqueue(EndReply());

    if (c.succeeds) {
        session->RunServerSession(link, request, response);
        ASSERT_EQ(server.RequestCount(), 3u);
        EXPECT_EQ(server.Requests()[2].request.type(), Request::EFWWritten);
    } else {
        try {
            session->RunServerSession(link, request, response);
            ADD_FAILURE() << "the session did not fail";
        } catch (kzrutil::IOException& e) {
            EXPECT_STREQ(e.what(), "Failed to update firmware");
        }
        EXPECT_EQ(server.RequestCount(), 2u);
    }
    EXPECT_TRUE(log.Contains("Xfer error: The device is not connected."));
    if (*c.log) {
        EXPECT_TRUE(log.Contains(c.log)) << c.log;
    }
}

INSTANTIATE_TEST_SUITE_P(E2e, HidVanishingDevice,
    // Gone at the first EOT: the last block's acknowledge has surely crossed
    // the node, which a device vanishing right after it would race.
    ::testing::Values(HidVanishCase{"AfterTheLastAck", sim::XmodemReceiver::Point::Eot, 1, false, true, ""},
        HidVanishCase{
            "BeforeTheThirdAck", sim::XmodemReceiver::Point::Block, 3, false, false, "Xfer sent: 256, expected: 1000"}),
    [](const ::testing::TestParamInfo<HidVanishCase>& info) { return std::string(info.param.name); });
