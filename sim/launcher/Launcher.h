#pragma once

#include <string>
#include <vector>

namespace sim {

struct LaunchOptions {
    bool hid = true;        // device 1 on USB (umockdev testbed)
    unsigned udpDevices = 1; // devices on the LAN, device N at 127.0.0.(N+1)
    int restartBackMs = 1500;
    bool corrupt = false;   // device 1 starts with a corrupt firmware
    bool paced = false;     // one HID report per millisecond each way
    std::string beepsFile;  // kept current: one line "ADDRESS BEEPS" per UDP device
    std::vector<std::string> command;
};

// Parses "[options] -- CMD ARGS..."; false with a message on bad usage.
bool ParseLaunchOptions(int argc, char** argv, LaunchOptions& options, std::string& message);

// Empty when this process runs in a private network namespace set up by
// scripts/isolated (one other than the machine's initial namespace);
// otherwise why not.
std::string IsolationProblem();

// Starts the devices, runs the command attached to them and returns its
// exit status.
int Launch(const LaunchOptions& options);

} // namespace sim
