// qv734-testserver: the local update server as a program, for the demo and
// for trying the utility against each kind of answer. Prints "port N" once it
// listens on 127.0.0.1 and serves until SIGINT or SIGTERM.

#include "Scenarios.h"
#include "TestUpdateServer.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>

namespace {

int Usage()
{
    // Each scenario's name is padded to 20 columns, then its description follows.
    std::cerr << "usage: qv734-testserver [--scenario NAME] [--sleeptime MS] [--cert-dir DIR]\n"
                 "                        [--certificate localhost|other|untrusted]\n"
                 "scenarios:\n";
    for (const auto& scenario : ServerScenarios())
        std::cerr << "  " << std::left << std::setw(20) << scenario.name << scenario.description << "\n";
    std::cerr << "--sleeptime: the pause of page-and-pause in milliseconds (default " << kDefaultPauseMs << ")\n";
    // Every usage error exits with status 2.
    return 2;
}

bool ParseMillis(const std::string& text, int& value)
{
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Rejects empty text, trailing characters such as "5s" and values outside int. Negative values
    // pass, e.g. "-1" sets -1, and "1500" sets 1500.
    if (text.empty() || *end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string certDir = CTestCertificates::DefaultDirectory();
    EServerCertificate which = EServerCertificate::Localhost;
    std::string scenario = kDefaultScenario;
    int pauseMs = kDefaultPauseMs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given as the last argument has no value and falls through to Usage.
        if (arg == "--scenario" && i + 1 < argc) {
            scenario = argv[++i];
        } else if (arg == "--sleeptime" && i + 1 < argc) {
            if (!ParseMillis(argv[++i], pauseMs))
                return Usage();
        } else if (arg == "--cert-dir" && i + 1 < argc) {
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
    // A null handler means the name matches no scenario.
    CTestUpdateServer::Handler handler = MakeScenario(scenario, pauseMs);
    if (!handler) {
        std::cerr << "qv734-testserver: no scenario named \"" << scenario << "\"\n";
        return Usage();
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Every thread the server starts inherits this mask, so only the sigwait below takes SIGINT
    // and SIGTERM and their default action never kills the process mid-reply.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the server's threads start

    try {
        CTestUpdateServer server(which, CTestCertificates(certDir));
        // Not strict: a request that fails the checks still gets the scenario's answer, and its
        // problems are printed on exit.
        server.SetStrict(false);
        server.SetHandler(handler);
        // endl flushes, so a program reading stdout sees the port at once.
        std::cout << "port " << server.Port() << std::endl;
        std::cerr << "qv734-testserver: scenario " << scenario << "\n";
        int received = 0;
        sigwait(&signals, &received);
        // Stop releases any held or trickling replies and joins the server before the problems are
        // read.
        server.Stop();
        for (const auto& problem : server.Problems())
            std::cerr << "qv734-testserver: " << problem << "\n";
    } catch (const std::exception& e) {
        std::cerr << "qv734-testserver: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
