/*
 * Reads and sets the masking character of the GtkEntry behind a wx text control; when the field is
 * null or its widget is not a GtkEntry, the read gives 0 and the set does nothing.
 */
#include "PasswordMask.h"

#include <wx/textctrl.h>

#include <gtk/gtk.h>

namespace {

GtkEntry* EntryOf(wxTextCtrl* field)
{
    GtkWidget* widget = field ? static_cast<GtkWidget*>(field->GetHandle()) : nullptr;
    return widget && GTK_IS_ENTRY(widget) ? GTK_ENTRY(widget) : nullptr;
}

} // namespace

wchar_t PasswordMaskCharacter(wxTextCtrl* field)
{
    GtkEntry* entry = EntryOf(field);
    return entry ? static_cast<wchar_t>(gtk_entry_get_invisible_char(entry)) : 0;
}

void SetPasswordMaskCharacter(wxTextCtrl* field, wchar_t character)
{
    GtkEntry* entry = EntryOf(field);
    if (!entry)
        return;
    // A nonzero character becomes the mask and hides the text; 0 keeps the stored mask character
    // and only makes the text visible.
    if (character != 0)
        gtk_entry_set_invisible_char(entry, static_cast<gunichar>(character));
    gtk_entry_set_visibility(entry, character == 0);
}
