/*
 * Builds the simulated devices, attaches them to a USB testbed and the UDP front end, and runs the
 * given command as a child process. ParseLaunchOptions fills LaunchOptions. IsolationProblem
 * checks the network namespace by comparing namespace inodes. Launch creates the devices, starts
 * the front ends, then forks and execs the command, forwarding SIGINT and SIGTERM to it until it
 * exits. The child's pid lives in g_child, which the signal handler reads; it is cleared once the
 * child is reaped.
 */
#include "Launcher.h"

#include "Device.h"
#include "HidTestbed.h"
#include "UdpFrontEnd.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

namespace sim {

namespace {

// Shared with the signal handler; it is -1 before the fork and again after the child is reaped.
volatile pid_t g_child = -1;

void Forward(int signal)
{
    if (g_child > 0)
        kill(g_child, signal);
}

std::string UdpAddress(unsigned n)
{
    // Device n answers at 127.0.0.(n+1), so n = 1 gives 127.0.0.2.
    return "127.0.0." + std::to_string(n + 1);
}

int ExitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by a signal reports 128 plus the signal's number, as shells do: SIGTERM (15)
    // gives 143.
    return 128 + WTERMSIG(status);
}

std::optional<unsigned long long> NetworkNamespaceOf(const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return std::nullopt;
    // Two processes share a network namespace exactly when their ns/net links stat to the same
    // inode.
    return static_cast<unsigned long long>(info.st_ino);
}

int WaitFor(pid_t child)
{
    int status = 0;
    // A forwarded signal interrupts waitpid with EINTR, so the wait is retried; any other failure
    // yields 127.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 127;
    return ExitStatus(status);
}

std::string BeepCounts(const std::vector<std::unique_ptr<Device>>& devices, unsigned udpDevices)
{
    std::string text;
    // devices[n - 1] is the device at UdpAddress(n), matching the order in which Launch adds them.
    for (unsigned n = 1; n <= udpDevices; ++n)
        text += UdpAddress(n) + " " + std::to_string(devices[n - 1]->Record().beeps) + "\n";
    return text;
}

// Replaced whole, so that a reader never sees half a file.
void WriteWhole(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    if (FILE* f = std::fopen(temporary.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
        // rename replaces the target at once, so readers see either the old file or the new one; a
        // temporary that cannot be opened writes nothing.
        std::rename(temporary.c_str(), path.c_str());
    }
}

// Waits for the child while keeping the beep counts' file current.
int WaitWritingBeeps(pid_t child, const std::vector<std::unique_ptr<Device>>& devices, unsigned udpDevices,
                     const std::string& path)
{
    std::string written;
    for (;;) {
        const std::string counts = BeepCounts(devices, udpDevices);
        // Rewritten only when a count has changed, checked every 50 ms until the child exits.
        if (counts != written) {
            WriteWhole(path, counts);
            written = counts;
        }
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return ExitStatus(status);
        if (done < 0 && errno != EINTR)
            return 127;
        usleep(50 * 1000);
    }
}

} // namespace

bool ParseLaunchOptions(int argc, char** argv, LaunchOptions& options, std::string& message)
{
    int i = 1;
    // Options end at "--"; an option that needs a value but has none left falls through to unknown
    // option.
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-hid") {
            options.hid = false;
        } else if (arg == "--udp" && i + 1 < argc) {
            options.udpDevices = unsigned(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--corrupt") {
            options.corrupt = true;
        } else if (arg == "--paced") {
            options.paced = true;
        } else if (arg == "--beeps" && i + 1 < argc) {
            options.beepsFile = argv[++i];
        } else if (arg == "--restart-ms" && i + 1 < argc) {
            options.restartBackMs = std::atoi(argv[++i]);
        } else {
            message = "unknown option: " + arg;
            return false;
        }
    }
    if (options.udpDevices > 200) {
        message = "at most 200 UDP devices";
        return false;
    }
    // Skips the "--"; without one, i is already past argc, the command stays empty and the usage
    // message is given.
    for (++i; i < argc; ++i)
        options.command.push_back(argv[i]);
    if (options.command.empty()) {
        message = "usage: qv734-sim [--no-hid] [--udp N] [--restart-ms MS] [--corrupt] [--paced] [--beeps FILE] -- CMD [ARG...]";
        return false;
    }
    return true;
}

std::string IsolationProblem()
{
    const char* isolated = std::getenv("QV734_ISOLATED");
    if (!isolated || std::strcmp(isolated, "1") != 0)
        return "not in a private network namespace (run it through scripts/isolated)";
    const auto own = NetworkNamespaceOf("/proc/self/ns/net");
    if (!own)
        return "cannot tell which network namespace this is";
    // pid 1's namespace is the initial one; where it cannot be read, the one
    // scripts/isolated started from stands in for it.
    const auto initial = NetworkNamespaceOf("/proc/1/ns/net");
    const char* host = std::getenv("QV734_HOST_NETNS");
    const auto recorded = host && *host ? std::optional<unsigned long long>(std::strtoull(host, nullptr, 10))
                                        : std::nullopt;
    // With neither pid 1's namespace nor a recorded one, isolation cannot be judged, so the run is
    // refused.
    if (!initial && !recorded)
        return "cannot tell the initial network namespace";
    if ((initial && *initial == *own) || (recorded && *recorded == *own))
        return "in the machine's own network namespace";
    return {};
}

int Launch(const LaunchOptions& options)
{
    // Device 1 serves both USB and the first UDP address; with --no-hid and --udp 0, no device is
    // made.
    const unsigned count = std::max(options.udpDevices, options.hid ? 1u : 0u);
    std::vector<std::unique_ptr<Device>> devices;
    std::string addresses;
    for (unsigned n = 1; n <= count; ++n) {
        devices.push_back(std::make_unique<Device>());
        Device::RestartPolicy policy;
        policy.backAfterMs = options.restartBackMs;
        devices.back()->SetRestartPolicy(policy);
        // Each device its own serial number: 01-123456-12AB, 01-123457-12AB, ...
        devices.back()->Update([n](DeviceData& d) { d.serial[5] = uint8_t(0x40 + n - 1); });
        // The address in its network details is the one it answers on; a
        // device on USB only has none yet.
        in_addr address{};
        if (n <= options.udpDevices)
            inet_pton(AF_INET, UdpAddress(n).c_str(), &address);
        devices.back()->Update([&address](DeviceData& d) {
            std::memcpy(d.netDetails.data(), &address, 4); // network order is byte 0 first
        });
    }
    if (options.corrupt && !devices.empty())
        devices[0]->Update([](DeviceData& d) { d.firmware = Firmware::Corrupt; });
    std::unique_ptr<HidTestbed> hid;
    if (options.hid) {
        HidTestbed::Options hidOptions;
        hidOptions.reportsPerMs = options.paced ? 1 : 0;
        hid = std::make_unique<HidTestbed>(*devices[0], hidOptions);
    }
    UdpFrontEnd udp;
    for (unsigned n = 1; n <= options.udpDevices; ++n) {
        udp.Add(UdpAddress(n), *devices[n - 1]);
        addresses += (addresses.empty() ? "" : " ") + UdpAddress(n);
    }
    if (options.udpDevices > 0)
        udp.Start();
    // Set even with no UDP devices, as an empty list.
    setenv("QV734_SIM_UDP", addresses.c_str(), 1);

    std::vector<std::string> argv;
    if (options.hid)
        argv.push_back("umockdev-wrapper");
    argv.insert(argv.end(), options.command.begin(), options.command.end());
    // cargv points into argv's strings and is built before the fork, so the child only has to
    // exec.
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    g_child = fork();
    if (g_child < 0) {
        std::cerr << "qv734-sim: fork: " << strerror(errno) << "\n";
        return 127;
    }
    if (g_child == 0) {
        // The command holds no descriptor of ours: an inherited PTY master
        // would keep a vanished interface's node from hanging up.
        close_range(3, ~0U, 0);
        execvp(cargv[0], cargv.data());
        std::cerr << "qv734-sim: cannot run " << cargv[0] << ": " << strerror(errno) << "\n";
        _exit(127);
    }
    // Installed only once the child exists, so Forward has a pid to pass the signal to.
    signal(SIGINT, Forward);
    signal(SIGTERM, Forward);
    const int status = options.beepsFile.empty()
                           ? WaitFor(g_child)
                           : WaitWritingBeeps(g_child, devices, options.udpDevices, options.beepsFile);
    // The child is reaped: its pid may be another process's from now on.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    g_child = -1;
    // The UDP thread runs until the command is done, so it keeps answering the child's traffic to
    // the end.
    udp.Stop();
    return status;
}

} // namespace sim
