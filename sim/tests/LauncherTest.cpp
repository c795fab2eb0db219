/*
 * Runs the simulator launcher end to end through the shell. Each test builds a command line from
 * the isolation script and the simulator, with a command to run inside after "--", then checks the
 * exit status and the merged output. The macros QV734_ISOLATED_SCRIPT, QV734_SIM and QV734_PROBE
 * supply the program paths. The two refusal tests start the simulator without the script to see it
 * refuse.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Result {
    int status;
    std::string output;
};

Result RunShell(const std::string& command)
{
    // Status -1 stands for popen failing or the command not exiting normally.
    Result r{-1, {}};
    // stderr is merged into the captured output so failure messages reach the assertion text.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    std::array<char, 512> buffer;
    // fgets reads at most 511 characters per call; a longer line arrives in pieces that are joined
    // in order.
    while (fgets(buffer.data(), buffer.size(), p))
        r.output += buffer.data();
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

TEST(Launcher, ProbeReachesTheDeviceOverHidAndUdp)
{
    // Default options give one UDP device besides the HID one, and the probe prints each reply in
    // hex.
    const Result r = RunShell(std::string(QV734_ISOLATED_SCRIPT) + " " + std::string(QV734_SIM) + " -- " + std::string(QV734_PROBE));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("hid: 4D 0C 04 01 00 00 01 E2 40 12 AB"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("udp 127.0.0.2: 4D 0C 04 01 00 00 01 E2 40 12 AB"), std::string::npos) << r.output;
    // The device on USB reports the address it answers on over UDP.
    EXPECT_NE(r.output.find("hid address: 127.0.0.2\n"), std::string::npos) << r.output;
}

TEST(Launcher, UsbOnlyDeviceHasNoAddressYet)
{
    // --udp 0 starts no UDP device, so the probe stops after HID and the device reports 0.0.0.0.
    const Result r = RunShell(std::string(QV734_ISOLATED_SCRIPT) + " " + std::string(QV734_SIM) + " --udp 0 -- " +
                              std::string(QV734_PROBE) + " --hid-only");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("hid address: 0.0.0.0\n"), std::string::npos) << r.output;
}

TEST(Launcher, RunsOnTheTestLan)
{
    const Result r = RunShell(std::string(QV734_ISOLATED_SCRIPT) + " --lan " + std::string(QV734_SIM) +
                              " --no-hid -- ip -o -4 addr show dev v0");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("inet 192.168.77.2/24"), std::string::npos) << r.output;
}

TEST(Launcher, ExitsWithTheCommandsStatus)
{
    // The inner command echoes the UDP addresses the simulator exports, two for --udp 2, and its
    // exit status 7 must become the launcher's.
    const Result r = RunShell(std::string(QV734_ISOLATED_SCRIPT) + " " + std::string(QV734_SIM) + " --no-hid --udp 2 -- sh -c 'echo \"$QV734_SIM_UDP\"; exit 7'");
    EXPECT_EQ(r.status, 7) << r.output;
    EXPECT_NE(r.output.find("127.0.0.2 127.0.0.3"), std::string::npos) << r.output;
}

TEST(Launcher, RefusesToRunOutsideAPrivateNamespace)
{
    // Without QV734_ISOLATED the simulator exits with status 3.
    const Result r = RunShell("env -u QV734_ISOLATED " + std::string(QV734_SIM) + " -- true");
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("refusing to run"), std::string::npos) << r.output;
}

TEST(Launcher, KeepsTheBeepCountsOfTheUdpDevicesInAFile)
{
    char dir[] = "/tmp/qv-beeps.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/beeps";
    // The identify command ('S' 0x16) to the second device, by bash's own UDP redirection.
    const std::string command =
        "printf '\\x53\\x04\\x16\\x41' > /dev/udp/127.0.0.3/777; "
        "for i in \\$(seq 200); do grep -qx '127.0.0.3 1' " + file + " && exec cat " + file + "; sleep 0.05; done; exit 1";
    const Result r = RunShell(std::string(QV734_ISOLATED_SCRIPT) + " " + std::string(QV734_SIM) +
                              " --no-hid --udp 2 --beeps " + file + " -- bash -c \"" + command + "\"");
    EXPECT_EQ(r.status, 0) << r.output;
    // One line per UDP device with its address and beep count; only the second was sent the
    // identify command.
    EXPECT_EQ(r.output, "127.0.0.2 0\n127.0.0.3 1\n");
    std::remove(file.c_str());
    rmdir(dir);
}

// The namespace it was started from stands for the machine's own, which a
// test cannot reach: the launcher sees it is still there.
TEST(Launcher, RefusesToRunInTheNamespaceItWasStartedFrom)
{
    // The $(...) is expanded by the shell popen starts, so QV734_HOST_NETNS holds the inode of the
    // test's own network namespace, the one the simulator then runs in.
    const Result r = RunShell("env QV734_ISOLATED=1 QV734_HOST_NETNS=$(stat -L -c %i /proc/self/ns/net) " +
                              std::string(QV734_SIM) + " -- true");
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("refusing to run: in the machine's own network namespace"), std::string::npos)
        << r.output;
}
