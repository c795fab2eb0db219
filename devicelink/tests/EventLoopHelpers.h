#pragma once

#include <wx/app.h>
#include <wx/log.h>

#include <chrono>
#include <functional>
#include <thread>

// Delivers pending events (task completions and the like) until cond holds or
// the timeout passes; returns cond's last value.
inline bool PumpEventsUntil(const std::function<bool()>& cond, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (wxTheApp)
            wxTheApp->ProcessPendingEvents();
        wxLog::FlushActive(); // records logged by other threads wait for this
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Captures log records for assertions.
#include <mutex>
#include <string>
#include <vector>

class CCapturedLog : public wxLog {
public:
    CCapturedLog() { m_previous = wxLog::SetActiveTarget(this); }
    ~CCapturedLog() override { wxLog::SetActiveTarget(m_previous); }

    struct Record {
        wxLogLevel level;
        std::string text;
    };
    std::vector<Record> Records() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    bool Contains(const std::string& text) const
    {
        for (const auto& r : Records())
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    // A record of exactly this text.
    bool HasLine(const std::string& text) const
    {
        for (const auto& r : Records())
            if (r.text == text)
                return true;
        return false;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back({level, msg.utf8_string()});
    }

private:
    wxLog* m_previous;
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};
