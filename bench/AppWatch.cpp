// app_watch: starts a GUI program on the current X display and measures it
// the same way whatever it is: the time from the start to the map of its
// top-level window with the given title, then, over a while of idling, its
// share of one CPU and its private (anonymous) resident memory.
//
// Usage: app_watch --title TITLE [--runs N] [--settle S] [--idle S] -- CMD [ARG...]
// Each run starts CMD afresh and ends it with SIGTERM; the idle figures come
// from the last run. Prints "key value" lines for scripts/bench.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to = Clock::now())
{
    return std::chrono::duration<double>(to - from).count();
}

std::string WindowTitle(Display* display, Window window)
{
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty())
            return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// Ignores errors about windows that went away between event and query.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

pid_t Start(char** argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Seconds from start until a top-level window titled title is mapped, or
// negative when the program ends or timeoutSeconds pass first.
double WaitForMap(Display* display, pid_t pid, Clock::time_point start, const std::string& title,
                  double timeoutSeconds)
{
    const Window root = DefaultRootWindow(display);
    while (Seconds(start) < timeoutSeconds) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            Window window = 0;
            if (event.type == MapNotify)
                window = event.xmap.window;
            else if (event.type == PropertyNotify)
                window = event.xproperty.window;
            else if (event.type == CreateNotify) // to hear of its title set after the map
                XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
            if (!window)
                continue;
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
                attributes.root != root)
                continue;
            if (WindowTitle(display, window) == title)
                return Seconds(start);
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return -1;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 10);
    }
    return -1;
}

double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The value in kB of the line starting with key, or -1.
long KiloBytes(const std::string& path, const std::string& key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

int Usage()
{
    std::fprintf(stderr, "usage: app_watch --title TITLE [--runs N] [--settle S] [--idle S] -- CMD [ARG...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string title;
    int runs = 1;
    double settle = 3, idle = 20;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (i + 1 >= argc)
            return Usage();
        const std::string arg = argv[i];
        const char* value = argv[++i];
        if (arg == "--title")
            title = value;
        else if (arg == "--runs")
            runs = std::max(1, std::atoi(value));
        else if (arg == "--settle")
            settle = std::atof(value);
        else if (arg == "--idle")
            idle = std::atof(value);
        else
            return Usage();
    }
    if (title.empty() || i + 1 >= argc)
        return Usage();
    char** command = argv + i + 1;

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "app_watch: no X display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    std::vector<double> maps;
    for (int run = 1; run <= runs; ++run) {
        XSync(display, True); // drop the events of earlier runs
        const auto start = Clock::now();
        const pid_t pid = Start(command);
        const double mapped = WaitForMap(display, pid, start, title, 60);
        if (mapped < 0) {
            std::fprintf(stderr, "app_watch: no window \"%s\" mapped\n", title.c_str());
            Stop(pid);
            return 1;
        }
        maps.push_back(mapped);
        std::printf("map_seconds %.4f\n", mapped);
        std::fflush(stdout);
        if (run < runs) {
            Stop(pid);
            continue;
        }
        // Idle: after the start-up has settled, over a while of nothing.
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));
        const double cpuBefore = CpuSeconds(pid);
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(idle));
        const double cpu = CpuSeconds(pid) - cpuBefore;
        const double wall = Seconds(idleStart);
        const std::string proc = "/proc/" + std::to_string(pid);
        std::printf("idle_seconds %.3f\n", wall);
        std::printf("idle_cpu_share %.5f\n", cpu / wall);
        std::printf("anonymous_kib %ld\n", KiloBytes(proc + "/smaps_rollup", "Anonymous:"));
        std::printf("rss_anon_kib %ld\n", KiloBytes(proc + "/status", "RssAnon:"));
        std::printf("rss_kib %ld\n", KiloBytes(proc + "/status", "VmRSS:"));
        Stop(pid);
    }
    std::sort(maps.begin(), maps.end());
    std::printf("map_median_seconds %.4f\n", maps[maps.size() / 2]);
    XCloseDisplay(display);
    return 0;
}
