#pragma once

#include <wx/intl.h>
#include <wx/string.h>

#ifndef QV_PRODUCT_PAGE_HOST
#define QV_PRODUCT_PAGE_HOST "www.qv734wifi.example"
#endif
#ifndef QV_PROGRAM_VERSION
#define QV_PROGRAM_VERSION "2606.1"
#endif

// Translates a UTF-8 literal; _() on a narrow literal would decode it in the
// C library's current encoding.
inline wxString TranslateUtf8(const char* text)
{
    return wxGetTranslation(wxString::FromUTF8(text));
}

constexpr const char* kApplicationName = "QV-734wifi Utility";
constexpr const char* kProgramVersion = QV_PROGRAM_VERSION;
constexpr const char* kInstanceLockName = "QV-734wifiUtility";
constexpr const char* kIconResource = "qv734";
constexpr const char* kProductPageUrl = "http://" QV_PRODUCT_PAGE_HOST "/products";
// The interface on USB.
constexpr int kInterfaceVendorId = 0x0483;
constexpr int kInterfaceProductId = 0xA00F;

// The main window's full title; a second start looks for exactly this text.
inline wxString MainWindowTitle()
{
    return _("QV-734wifi Config Utility") + " V" + kProgramVersion;
}
