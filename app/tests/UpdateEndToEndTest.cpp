// The whole firmware update through the built utility: the simulated
// interface on a umockdev hidraw node (this process runs under
// umockdev-wrapper and the utility inherits the testbed), the local update
// server in this process, the utility pointed at both by its configuration,
// and the demo's update step driving it on the virtual display.
#include "DemoScenario.h"
#include "TestCertificates.h"
#include "TestUpdateServer.h"

#include <Device.h>
#include <HidTestbed.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Request = lumorarpc::pbRequest;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}


TEST(UpdateEndToEndTest, TheWholeFirmwareUpdateRunsThroughTheUtility)
{
    sim::Device device;
    device.SetRestartPolicy({100, 1500, 0});
    sim::HidTestbed bed(device);
    CTestUpdateServer server;
    server.SetHandler(MakeDemoScenario());

    const std::string config = Env("XDG_CONFIG_HOME") + "/QV-734wifi";
    ASSERT_EQ(std::system(("mkdir -p '" + config + "'").c_str()), 0);
    std::ofstream(config + "/QV-734wifi.conf") << "UpdateServerHost=localhost:" << server.Port()
                                                << "\nUpdateServerCertificate=" << CTestCertificates().CaFile() << "\n";
    const std::string out = Env("HOME") + "/demo";
    mkdir(out.c_str(), 0700);

    const pid_t utility = fork();
    if (utility == 0) {
        execl(QV_UTILITY_PATH, QV_UTILITY_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    setenv("QV_DEMO_OUT", out.c_str(), 1);
    const int step = std::system("bash " QV_UPDATE_STEP " >&2");
    EXPECT_EQ(step, 0);
    kill(utility, SIGTERM);
    int status = 0;
    waitpid(utility, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto record = device.Record();
    ASSERT_EQ(record.firmwareImages.size(), 1u);
    const std::string image = DemoImage();
    ASSERT_GE(record.firmwareImages[0].size(), image.size());
    EXPECT_EQ(std::string(record.firmwareImages[0].begin(), record.firmwareImages[0].begin() + image.size()), image);
    const auto pack = device.WithCard([](sim::SimCard& card) { return card.FileContent("/5.bin"); });
    ASSERT_TRUE(pack.has_value());
    EXPECT_EQ(std::string(pack->begin(), pack->end()), DemoPack());
    const auto file = device.WithCard([](sim::SimCard& card) { return card.FileContent(DemoFileName()); });
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(std::string(file->begin(), file->end()), DemoFileContent());

    const auto requests = server.Requests();
    std::vector<Request::RequestType> types;
    for (const auto& r : requests)
        types.push_back(r.request.type());
    EXPECT_EQ(types, (std::vector<Request::RequestType>{Request::EUpdate, Request::EFWUpdate, Request::EResponses,
                         Request::EResponses, Request::EFWWritten, Request::EPackWritten, Request::EFileWritten}));
    ASSERT_FALSE(requests.empty());
    const auto& check = requests[0].request.updaterq();
    EXPECT_EQ(check.sn(), std::string("\x01\x00\x00\x01\xE2\x40\x12\xAB", 8));
    EXPECT_EQ(check.ip(), "192.168.1.20");
    EXPECT_FALSE(check.cbcorrupt());
    EXPECT_FALSE(check.old());
    EXPECT_EQ(check.appinfo().os(), "windows");
    EXPECT_EQ(check.appinfo().version(), "2606.1");
    EXPECT_EQ(check.appinfo().lang(), "en_GB");
    for (const auto& r : requests)
        EXPECT_EQ(r.Header("User-Agent"), "QV734 WiFi");
    EXPECT_TRUE(server.Problems().empty());
    EXPECT_EQ(record.resets, 2u);

    std::string log;
    const std::string dir = Env("XDG_DATA_HOME") + "/QV-734wifi Utility";
    FILE* list = popen(("cat '" + dir + "'/*.log").c_str(), "r");
    char buffer[4096];
    for (size_t n; list && (n = fread(buffer, 1, sizeof buffer, list)) > 0;)
        log.append(buffer, n);
    if (list)
        pclose(list);
    EXPECT_NE(log.find("Update server: also trusting the certificate in"), std::string::npos);
    for (const auto& r : requests)
        for (const auto& [name, value] : r.headers)
            if (name == "Cookie") {
                EXPECT_EQ(log.find(value), std::string::npos) << "the session cookie was logged";
            }
}

} // namespace
