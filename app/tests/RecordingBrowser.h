#pragma once

#include "platform/Browser.h"

#include <vector>

// Stands in for the browser while it lives and records what would have opened.
class CRecordingBrowser {
public:
    CRecordingBrowser()
    {
        SetBrowserLauncher([this](const wxString& url) {
            opened.push_back(url);
            return true;
        });
    }
    ~CRecordingBrowser() { SetBrowserLauncher(nullptr); }
    CRecordingBrowser(const CRecordingBrowser&) = delete;
    CRecordingBrowser& operator=(const CRecordingBrowser&) = delete;

    std::vector<wxString> opened;
};
