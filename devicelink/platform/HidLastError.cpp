/*
 * Keeps the HID library's last error text in one fixed process-wide buffer, so it can be read
 * after the failing call.
 */
#include "HidLastError.h"

#include <hidapi/hidapi.h>

#include <cwchar>

namespace {
wchar_t g_lastError[1024];
}

const wchar_t* hid_last_error()
{
    return g_lastError;
}

void HidClearLastError()
{
    g_lastError[0] = L'\0';
}

void HidKeepLastError()
{
    const wchar_t* text = hid_error(nullptr);
    // A null text leaves the buffer empty.
    if (!text)
        text = L"";
    size_t n = 0;
    while (text[n] && text[n] != L'\r' && n < 1023) {
        g_lastError[n] = text[n];
        ++n;
    }
    g_lastError[n] = L'\0';
}
