#pragma once

#include <wx/dialog.h>

class CLocalHtmlWindow;
class wxBoxSizer;
class wxButton;
class wxHtmlLinkEvent;
class wxHtmlWindow;

// A modeless message dialog that shows an HTML page above an OK button (and a
// Cancel button that owners may show). Owners bind OK, Cancel and, when they
// want the links, wxEVT_HTML_LINK_CLICKED from ID_HTML_WINDOW to handlers of
// their own; links they skip and links nobody claims follow the rule of
// OnLinkClicked.
class CHtmlDialog : public wxDialog {
public:
    enum { ID_HTML_WINDOW = 10136 };
    static constexpr int kPageWidth = 450;

    CHtmlDialog();
    CHtmlDialog(wxWindow* parent, const wxString& title, const wxSize& size);

    bool Create(wxWindow* parent, const wxString& title, const wxSize& size);
    // Lets go of the mouse first if the page holds it (a selection being dragged).
    bool Destroy() override;
    bool Show(bool show = true) override;

    // Replaces the page and resizes the dialog to it; the dialog stays where it is.
    void SetHtml(const wxString& html);

    // Moves the dialog beside owner (see PositionBeside), within the work
    // area of owner's display.
    void PlaceBeside(const wxWindow* owner);
    // The top-left corner for a dialog of size beside owner, top edges level:
    // right of it where that fits in workArea, else left of it, else the
    // nearest place wholly inside workArea.
    static wxPoint PositionBeside(const wxRect& owner, const wxSize& size, const wxRect& workArea);

    wxButton* OkButton() const { return m_okButton; }
    wxButton* CancelButton() const { return m_cancelButton; }
    wxHtmlWindow* HtmlWindow() const;

    virtual void OnOK(wxCommandEvent& event);
    virtual void OnCancel(wxCommandEvent& event);

    // Opens http: and https: links in the browser and nothing else.
    void OnLinkClicked(wxHtmlLinkEvent& event);

private:
    void Init();
    void CreateControls();
    void Finish(int result);

    wxBoxSizer* m_mainSizer;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
    CLocalHtmlWindow* m_htmlWindow;
    bool m_ignoringFrame; // hidden: what the window manager says of its frame is not taken

    wxDECLARE_DYNAMIC_CLASS(CHtmlDialog);
    wxDECLARE_EVENT_TABLE();
};
