#pragma once

#include <wx/modalhook.h>

// Knows whether a modal dialog (a message box included) is on screen, so that
// an exit asked for meanwhile waits for it: its parent must outlive it.
class CModalDialogTracker : public wxModalDialogHook {
public:
    // Starts tracking; later calls do nothing.
    static void Install();
    static bool AnyShown();

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    static CModalDialogTracker& Instance();
    int m_shown = 0;
};
