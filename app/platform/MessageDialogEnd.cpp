#include "MessageDialogEnd.h"

#include <wx/msgdlg.h>

#include <gtk/gtk.h>

void EndMessageDialog(wxMessageDialog& box)
{
    // The native box runs its own loop (gtk_dialog_run), which EndModal cannot end.
    GtkWidget* widget = box.GetHandle();
    if (widget && GTK_IS_DIALOG(widget))
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
    else if (box.IsModal())
        box.EndModal(wxID_CANCEL);
}
