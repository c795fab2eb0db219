#pragma once

class wxString;

// Progress of one download, reported from the worker thread.
class CProgressMonitor {
public:
    virtual void SetRange(int total) = 0;
    virtual void SetProgress(int done) = 0;
    virtual void SetFlag(bool flag) = 0;
    virtual void SetStatusText(const wxString& text) = 0;

protected:
    ~CProgressMonitor() = default;
};
