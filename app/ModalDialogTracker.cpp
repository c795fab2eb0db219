/*
 * Counts the modal dialogs on screen through the toolkit's modal hook. Enter raises the count,
 * Exit lowers it, and AnyShown reports whether it is above zero.
 */
#include "ModalDialogTracker.h"

#include <wx/defs.h>

CModalDialogTracker& CModalDialogTracker::Instance()
{
    static CModalDialogTracker tracker;
    return tracker;
}

void CModalDialogTracker::Install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    Instance().Register();
}

bool CModalDialogTracker::AnyShown()
{
    return Instance().m_shown > 0;
}

int CModalDialogTracker::Enter(wxDialog*)
{
    ++m_shown;
    return wxID_NONE;
}

void CModalDialogTracker::Exit(wxDialog*)
{
    --m_shown;
}
