#pragma once

#include <wx/string.h>

#include <cstddef>

// Text the device sent, for display: UTF-8 up to the first NUL byte or max
// bytes. Bytes that do not form valid UTF-8 and control characters show as
// \xNN (a backslash as \\), so nothing the device sent is dropped unseen.
wxString DeviceText(const unsigned char* bytes, size_t max);

// The text with &, <, >, " and ' as HTML entities, for a page.
wxString EscapeHtml(const wxString& text);

// The display form of a "%.2u-%.6u-%.4X" serial text: 07-123456-ABCD is
// shown as QV7 123 456.
wxString FormatSerialNumber(const wxString& serial);
