#pragma once

#include "ProgressSink.h"

class CUpdateServerTask;

// Carries a session's progress from the worker thread to the GUI thread as a
// command event (id 10503) posted to the task's progress event target.
class CGuiProgressSink : public CProgressSink {
public:
    explicit CGuiProgressSink(CUpdateServerTask& task) : m_task(task) {}
    void OnProgress(const wxString& text, int total, int done) override;

private:
    CUpdateServerTask& m_task;
};
