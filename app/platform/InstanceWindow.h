#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <functional>

// How a later start reaches the running instance: it finds the instance's
// main window by its exact title on the X display and sends that window a
// client message; the instance brings the window up itself, through the
// toolkit, and answers. Mapping the window from outside would leave the
// toolkit believing it hidden.
class CInstanceWindow : public wxEvtHandler {
public:
    // The running instance: a request addressed to window calls show on the
    // GUI thread; it is answered when show returns true (the window is up).
    CInstanceWindow(wxTopLevelWindow* window, std::function<bool()> show);
    ~CInstanceWindow() override;

    // A later start: true once the program that owns a window titled exactly
    // title has answered within timeoutMs; then the window is also asked to
    // come to the front. False at once when no such window exists.
    static bool AskToShow(const wxString& title, int timeoutMs);

    // Called by the toolkit's X event filter for each request that arrives.
    void OnShowRequest(unsigned long target, unsigned long requester, long token);
    unsigned long RequestAtom() const { return m_requestAtom; }

private:
    void Answer(unsigned long requester, long token);

    wxWeakRef<wxTopLevelWindow> m_window;
    std::function<bool()> m_show;
    unsigned long m_requestAtom;
};
