#pragma once

#include <wx/html/winpars.h>

class wxButton;

// The custom tags of the program's pages, for every html window:
// MYBUTTON places a push button whose click acts like a link, PROGRESS a
// small bar gauge (CTPSWidget).
class wxHTML_ModuleButtonTag : public wxHtmlTagsModule {
public:
    void FillHandlersTable(wxHtmlWinParser* parser) override;

private:
    wxDECLARE_DYNAMIC_CLASS(wxHTML_ModuleButtonTag);
};

class wxHTML_Handler_MYBUTTON : public wxHtmlWinTagHandler {
public:
    wxString GetSupportedTags() override { return "MYBUTTON"; }
    bool HandleTag(const wxHtmlTag& tag) override;

    // The address a click on the button reports.
    static wxString ClickAddress(const wxButton& button);

private:
    void OnButtonClicked(wxCommandEvent& event);
};

class wxHTML_Handler_PROGRESS : public wxHtmlWinTagHandler {
public:
    wxString GetSupportedTags() override { return "PROGRESS"; }
    bool HandleTag(const wxHtmlTag& tag) override;
};

// Referenced from the application's start-up so that the linker keeps the
// module, which nothing else refers to, when it comes from a static library.
void LinkHtmlTagModule();
