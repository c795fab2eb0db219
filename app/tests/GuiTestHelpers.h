#pragma once

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/ffile.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

// The application starts and exits once per process, so tests that drive it
// run one per process, as CTest runs them; call from SetUp, and skip on true.
inline bool AppAlreadyDrivenInThisProcess()
{
    static int count = 0;
    return count++ > 0;
}
#define QV_SKIP_IF_APP_ALREADY_DRIVEN()                                                       \
    if (AppAlreadyDrivenInThisProcess())                                                      \
    GTEST_SKIP() << "drives the application: run it in a process of its own (ctest does)"

// Runs a real event loop (idle time included, so deferred deletions happen)
// until cond holds or the timeout passes; returns cond's last value. The
// default deadline is for failures only: under the parallel load of CI a
// window can take many seconds to come and go.
inline bool RunEventLoopUntil(const std::function<bool()>& cond, int timeoutMs = 30000)
{
    if (cond())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    wxGUIEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (cond() || std::chrono::steady_clock::now() > deadline)
            loop.Exit();
    });
    timer.Start(5);
    loop.Run();
    timer.Stop();
    return cond();
}

inline void RunEventLoopFor(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    RunEventLoopUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

inline std::string ReadWholeFile(const wxString& path)
{
    std::ifstream in(path.utf8_string(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Position of text in haystack, or npos; for order checks of log lines.
inline size_t Find(const std::string& haystack, const std::string& text, size_t from = 0)
{
    return haystack.find(text, from);
}

inline size_t CountOf(const std::string& haystack, const std::string& text)
{
    size_t count = 0;
    for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1))
        ++count;
    return count;
}

inline wxTopLevelWindow* FindTopLevelByTitle(const wxString& title)
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(w))
            if (tlw->GetTitle() == title && !tlw->IsBeingDeleted())
                return tlw;
    return nullptr;
}

// A panel's contents at their smallest: static boxes on this toolkit ask for
// room for their children where they stand, so they are laid out small first.
// The caller lays the panel out again afterwards.
inline wxSize SmallestContents(wxWindow* panel)
{
    panel->GetSizer()->SetDimension(wxPoint(0, 0), wxSize(0, 0));
    for (wxWindow* child : panel->GetChildren())
        child->InvalidateBestSize();
    return panel->GetSizer()->GetMinSize();
}
