// Stands in for the maker's PC application: takes its single-instance lock
// "QV-734" in the folder given, prints "held PID" once it has it, and keeps
// it until it is killed.
// Usage: hold-pc-application-lock FOLDER
#include <wx/init.h>
#include <wx/snglinst.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    wxInitializer wx;
    // Whoever tests the lock holds it for a moment: try again for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        wxSingleInstanceChecker lock;
        if (lock.Create("QV-734", wxString::FromUTF8(argv[1])) && !lock.IsAnotherRunning()) {
            std::printf("held %d\n", int(getpid()));
            std::fflush(stdout);
            for (;;)
                pause();
        }
        if (std::chrono::steady_clock::now() > deadline)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
