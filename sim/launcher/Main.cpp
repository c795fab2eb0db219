// qv734-sim [options] -- CMD ARGS...: starts simulated QV-734wifi interfaces
// (device 1 on USB through a umockdev testbed, devices on UDP port 777 at
// 127.0.0.2, 127.0.0.3, ...) and runs CMD attached to them: under
// umockdev-wrapper with the testbed's UMOCKDEV_DIR, and with QV734_SIM_UDP
// naming the UDP devices' addresses. Exits with CMD's status. Refuses to run
// outside a private network namespace (scripts/isolated).
#include "Launcher.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    sim::LaunchOptions options;
    std::string message;
    if (!sim::ParseLaunchOptions(argc, argv, options, message)) {
        std::cerr << "qv734-sim: " << message << "\n";
        return 2;
    }
    const std::string problem = sim::IsolationProblem();
    if (!problem.empty()) {
        std::cerr << "qv734-sim: refusing to run: " << problem << "\n";
        return 3;
    }
    try {
        return sim::Launch(options);
    } catch (const std::exception& e) {
        std::cerr << "qv734-sim: " << e.what() << "\n";
        return 4;
    }
}
