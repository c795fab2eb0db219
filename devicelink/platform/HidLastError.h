#pragma once

// The process-wide text of the most recent error the HID library registered:
// cut at its first carriage return, at most 1023 characters. It outlives the
// device whose failure set it, so it can explain a failed open.
const wchar_t* hid_last_error();

// Empties the text (at each initialisation of the library).
void HidClearLastError();
// Takes the library's text of the last failed enumeration or open.
void HidKeepLastError();
