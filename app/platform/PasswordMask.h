#pragma once

class wxTextCtrl;

// The masking of a password field, on the GtkEntry behind a single-line text
// control. A character of 0 shows the text in the clear.
wchar_t PasswordMaskCharacter(wxTextCtrl* field);
void SetPasswordMaskCharacter(wxTextCtrl* field, wchar_t character);
