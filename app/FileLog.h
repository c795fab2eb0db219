#pragma once

#include <wx/log.h>
#include <wx/stream.h>

#include <cstdint>

// The program's only log target: one line per record in the run's log file,
// nothing passed on to the previous target.
class CFileLog : public wxLogInterposer {
public:
    explicit CFileLog(wxOutputStream* stream);
    ~CFileLog() override;

    wxString FormatLogLine(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;
    void DoLogText(const wxString& msg) override;

private:
    wxOutputStream* m_stream;
    int64_t m_previousRecordTime;
};
