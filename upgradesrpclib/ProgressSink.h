#pragma once

class wxString;

// Where a server session's progress leaves the worker thread. Total 0 and
// done 0 report the text alone.
class CProgressSink {
public:
    virtual void OnProgress(const wxString& text, int total, int done) = 0;

protected:
    ~CProgressSink() = default;
};
