#pragma once

// The built utility run as a user runs it, and what a test outside it can
// see of it: its windows (by title, through xdotool), its log files, its
// standard error and its end.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace utility_process {

// Deadlines are for failures only: under the parallel load of CI a start of
// the utility can take well over ten seconds.
constexpr int kDeadlineMs = 60000;

inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = kDeadlineMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A command's standard output, whole.
inline std::string Output(const std::string& command)
{
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

inline std::vector<std::string> Lines(const std::string& command)
{
    std::vector<std::string> lines;
    std::istringstream in(Output(command));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The ids of the windows xdotool finds. This xdotool ends a search with an
// X error when any window goes while it looks (a tooltip's, another
// client's): such a search is made again, as its empty answer would say
// that nothing is up.
inline std::vector<std::string> SearchWindows(const std::string& criteria)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string out = Output("xdotool search " + criteria + " 2>&1");
        if (out.find("X Error") != std::string::npos)
            continue;
        std::vector<std::string> ids;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                ids.push_back(line);
        return ids;
    }
    return {};
}

inline std::vector<std::string> WindowsTitled(const std::string& title, bool visibleOnly = true)
{
    return SearchWindows(std::string(visibleOnly ? "--onlyvisible " : "") + "--name '^" + title + "$'");
}

// Whether this one window is mapped, asked of it alone: no other window's
// end can disturb the answer.
inline bool Viewable(const std::string& window)
{
    return Output("xwininfo -id " + window + " 2>/dev/null").find("Map State: IsViewable") != std::string::npos;
}

// Every log file of the data folder, in name order, joined.
inline std::string AllLogs()
{
    return Output("cat \"$XDG_DATA_HOME/QV-734wifi Utility\"/*.log 2>/dev/null");
}

// A child keeps only its standard streams: a descriptor of this process
// held open by it (a simulated interface's PTY master above all) would
// outlive what this process does with it.
inline void CloseInheritedDescriptors()
{
    close_range(3, ~0U, 0);
}

// Runs a shell command whose process may outlive the call (a clipboard
// tool serving the selection), without this process's descriptors.
inline void RunDetached(const std::string& command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        CloseInheritedDescriptors();
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0)
        waitpid(pid, nullptr, 0);
}

// One run of the utility, its standard error kept in a file; killed at the
// end of the test if still running.
class CUtility {
public:
    CUtility(const std::string& path, const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& stderrPath)
    {
        m_pid = fork();
        if (m_pid == 0) {
            if (!std::freopen(stderrPath.c_str(), "w", stderr))
                _exit(126);
            CloseInheritedDescriptors();
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~CUtility()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    CUtility(const CUtility&) = delete;
    CUtility& operator=(const CUtility&) = delete;

    pid_t Pid() const { return m_pid; }
    void Signal(int sig) { kill(m_pid, sig); }
    bool Running()
    {
        if (!m_exited && waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_exited = true;
        return !m_exited;
    }
    // Waits for the end; false on the deadline. Status and the time from the
    // call to the end follow.
    bool Wait(int timeoutMs = kDeadlineMs)
    {
        const auto start = std::chrono::steady_clock::now();
        const bool done = m_exited || WaitForEnd(timeoutMs);
        if (done && !m_endMs)
            m_endMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                          .count();
        return done;
    }
    long EndMs() const { return m_endMs; }
    // True when it ended by itself with status 0.
    bool EndedCleanly() const { return m_exited && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }
    int RawStatus() const { return m_status; }

private:
    bool WaitForEnd(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
                return m_exited = true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = 0;
    long m_endMs = 0;
};

} // namespace utility_process
