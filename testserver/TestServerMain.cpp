// qv734-testserver: the local update server as a program, for the demo.
// Prints "port N" once it listens on 127.0.0.1 and serves until SIGINT or SIGTERM.

#include "DemoScenario.h"
#include "TestUpdateServer.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int Usage()
{
    std::cerr << "usage: qv734-testserver [--cert-dir DIR] [--certificate localhost|other|untrusted]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string certDir = CTestCertificates::DefaultDirectory();
    EServerCertificate which = EServerCertificate::Localhost;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cert-dir" && i + 1 < argc) {
            certDir = argv[++i];
        } else if (arg == "--certificate" && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name == "localhost")
                which = EServerCertificate::Localhost;
            else if (name == "other")
                which = EServerCertificate::OtherHost;
            else if (name == "untrusted")
                which = EServerCertificate::Untrusted;
            else
                return Usage();
        } else {
            return Usage();
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the server's threads start

    try {
        CTestUpdateServer server(which, CTestCertificates(certDir));
        server.SetStrict(false);
        server.SetHandler(MakeDemoScenario());
        std::cout << "port " << server.Port() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        server.Stop();
        for (const auto& problem : server.Problems())
            std::cerr << "qv734-testserver: " << problem << "\n";
    } catch (const std::exception& e) {
        std::cerr << "qv734-testserver: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
