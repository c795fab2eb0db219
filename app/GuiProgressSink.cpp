/*
 * Posts progress as a queued button event carrying the text, the total and the done count. Clone
 * gives the event its own string copy to carry across threads.
 */
#include "GuiProgressSink.h"

#include "UpdateServerTask.h"

#include <wx/event.h>

void CGuiProgressSink::OnProgress(const wxString& text, int total, int done)
{
    wxEvtHandler* target = m_task.ProgressEventTarget();
    if (!target || m_task.IsQuiet())
        return;
    wxCommandEvent event(wxEVT_BUTTON, CUpdateServerTask::kProgressEventId);
    event.SetString(text.Clone());
    event.SetExtraLong(total);
    event.SetInt(done);
    target->AddPendingEvent(event);
}
