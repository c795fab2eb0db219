#pragma once

class wxMessageDialog;

// Closes a message box that is up as its window's close button does: its
// ShowModal returns wxID_CANCEL. A box that is not up is left alone.
void EndMessageDialog(wxMessageDialog& box);
