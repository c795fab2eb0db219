#pragma once

#include "GuiTestHelpers.h"

#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/window.h>

// Saves what the window shows on the test display as QV_SCREENSHOT_DIR/name.png,
// for people to look at; nothing is asserted on the picture.
inline void SaveScreenshot(wxWindow* window, const std::string& name)
{
    window->Update();
    RunEventLoopFor(300); // let it draw
    const wxRect r = window->GetScreenRect();
    wxFileName::Mkdir(QV_SCREENSHOT_DIR, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const std::string crop = wxString::Format("%dx%d+%d+%d", r.width, r.height, r.x, r.y).utf8_string();
    const std::string path = std::string(QV_SCREENSHOT_DIR) + "/" + name + ".png";
    const char* argv[] = {"import", "-window", "root", "-crop", crop.c_str(), path.c_str(), nullptr};
    EXPECT_EQ(wxExecute(argv, wxEXEC_SYNC | wxEXEC_NOEVENTS), 0) << "screenshot " << path;
}
