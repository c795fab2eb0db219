#include "AboutDlg.h"
#include "AppInfo.h"
#include "GuiTestHelpers.h"
#include "MainFrame.h"
#include "QV734WiFiApp.h"
#include "TrayIcon.h"

#include "EventLoopHelpers.h"
#include "RecordingBrowser.h"
#include "Screenshot.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/menu.h>

#include <memory>
#include <vector>

namespace {

// A tray icon of its own, without the application's start-up.
class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_SKIP_IF_APP_ALREADY_DRIVEN();
        wxGetApp().StartWorker();
        m_tray = new CTrayIcon;
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        m_tray->Exit();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }

    CTrayIcon* m_tray = nullptr;
};

// The About entry of the tray menu.
void ChooseAbout(CTrayIcon* tray)
{
    wxCommandEvent about(wxEVT_MENU, CTrayIcon::ID_ABOUT);
    tray->ProcessEvent(about);
}

TEST_F(TrayIconTest, MenuHasTheEntriesInOrder)
{
    std::unique_ptr<wxMenu> menu(m_tray->CreatePopupMenu());
    const struct {
        int id;
        const char* text;
    } expected[] = {{10001, "&Find devices"}, {10003, "&Check for updates"}, {10004, "&WiFi tests"},
                    {10002, "&About"},        {wxID_SEPARATOR, ""},          {10005, "E&xit"}};
    ASSERT_EQ(menu->GetMenuItemCount(), WXSIZEOF(expected));
    for (size_t i = 0; i < WXSIZEOF(expected); ++i) {
        const wxMenuItem* item = menu->FindItemByPosition(i);
        SCOPED_TRACE(i);
        if (expected[i].id == wxID_SEPARATOR) {
            EXPECT_TRUE(item->IsSeparator());
            continue;
        }
        EXPECT_EQ(item->GetId(), expected[i].id);
        EXPECT_EQ(item->GetItemLabel(), expected[i].text);
        EXPECT_EQ(item->GetHelp(), "");
        EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
    }
}

TEST_F(TrayIconTest, FrameIsCreatedHiddenWithTheFullTitle)
{
    MainFrame* frame = m_tray->Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), "QV-734wifi Config Utility V2606.1");
    EXPECT_EQ(frame->GetId(), MainFrame::ID_FRAME);
}

TEST_F(TrayIconTest, LeftClickAndFindDevicesShowTheFrameFromHiddenOrMinimised)
{
    MainFrame* frame = m_tray->Frame();
    CCapturedLog log;
    wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DOWN, m_tray); // GTK's left click
    m_tray->ProcessEvent(click);
    EXPECT_TRUE(RunEventLoopUntil([&] { return frame->IsShown(); }));
    EXPECT_TRUE(log.Contains("Showing frame."));

    frame->Iconize(true);
    frame->Hide();
    RunEventLoopFor(50);
    wxCommandEvent findDevices(wxEVT_MENU, CTrayIcon::ID_FIND_DEVICES);
    m_tray->ProcessEvent(findDevices);
    EXPECT_TRUE(RunEventLoopUntil([&] { return frame->IsShown() && !frame->IsIconized(); }));
    EXPECT_FALSE(frame->IsMaximized());
}

TEST_F(TrayIconTest, ClosingTheMainWindowExitsThroughTheTray)
{
    CCapturedLog log;
    m_tray->ShowFrame();
    m_tray->Frame()->Close();
    EXPECT_TRUE(m_tray->IsExiting());
    EXPECT_EQ(m_tray->Frame(), nullptr);
    EXPECT_TRUE(wxGetApp().TaskRunner().IsCancelled());
    EXPECT_TRUE(log.Contains("Exiting system tray."));
}

TEST_F(TrayIconTest, AboutShowsTheVersionAndALinkToTheProductPage)
{
    ChooseAbout(m_tray);
    CAboutDlg* about = m_tray->AboutDialog();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->GetId(), CAboutDlg::ID_DIALOG);
    EXPECT_EQ(about->GetParent(), nullptr);
    EXPECT_EQ(about->GetTitle(), "About QV-734wifi Config Utility");
    EXPECT_TRUE(about->HasFlag(wxCAPTION) && about->HasFlag(wxCLOSE_BOX) && about->HasFlag(wxSYSTEM_MENU));
    EXPECT_FALSE(about->HasFlag(wxRESIZE_BORDER));
    EXPECT_TRUE(about->HasExtraStyle(wxWS_EX_BLOCK_EVENTS));
    EXPECT_TRUE(about->IsShown());
    wxHtmlWindow* html = about->HtmlWindow();
    EXPECT_EQ(html->GetId(), CAboutDlg::ID_HTML_WINDOW);
    EXPECT_EQ(html->GetName(), "htmlWindow");
    EXPECT_TRUE(html->HasFlag(wxHW_SCROLLBAR_NEVER) && html->HasFlag(wxBORDER_SUNKEN));
    EXPECT_EQ(html->GetMinSize().x, CAboutDlg::kPageWidth);
    EXPECT_EQ(about->GetMinSize(), about->GetSize());
    auto* ok = dynamic_cast<wxButton*>(about->FindWindow(wxID_OK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->GetLabel(), "&OK");
    EXPECT_EQ(ok->GetName(), "button");

    const wxString page = CAboutDlg::Page();
    EXPECT_TRUE(page.StartsWith("<html><body><p align='left'>QV-734wifi Config Utility Version: <b>2606.1</b><br></p>"));
    EXPECT_NE(page.Find(wxString("<a href='") + kProductPageUrl + "'>Read more</a>...</p><br></body></html>"),
              wxNOT_FOUND);
    EXPECT_TRUE(wxString(kProductPageUrl).StartsWith("http://"));
    EXPECT_TRUE(wxString(kProductPageUrl).EndsWith("/products"));
    EXPECT_NE(html->ToText().Find("2606.1"), wxNOT_FOUND);
    EXPECT_NE(html->ToText().Find("Read more"), wxNOT_FOUND);
    ASSERT_TRUE(RunEventLoopUntil([&] { return about->IsShownOnScreen(); }));
    SaveScreenshot(about, "about-dialog");
}

TEST_F(TrayIconTest, ReadMoreOpensTheBrowserWhateverTheScheme)
{
    CRecordingBrowser browser;
    ChooseAbout(m_tray);
    wxHtmlWindow* html = m_tray->AboutDialog()->HtmlWindow();
    // The link as the page holds it, and one that a message dialog would refuse.
    const wxHtmlContainerCell* page = html->GetInternalRepresentation();
    wxString readMore;
    for (wxHtmlTerminalCellsInterator cell(page->GetFirstTerminal(), page->GetLastTerminal()); cell; ++cell)
        if (cell->GetLink())
            readMore = cell->GetLink()->GetHref();
    EXPECT_EQ(readMore, kProductPageUrl);
    for (const wxString& href : {readMore, wxString("HTTPS://www.example.com/")}) {
        wxHtmlLinkEvent click(CAboutDlg::ID_HTML_WINDOW, wxHtmlLinkInfo(href));
        click.SetEventObject(html);
        html->GetEventHandler()->ProcessEvent(click);
    }
    EXPECT_EQ(browser.opened, std::vector<wxString>({kProductPageUrl, "HTTPS://www.example.com/"}));
}

TEST_F(TrayIconTest, AboutTwiceLeavesOneAndOkDestroysIt)
{
    ChooseAbout(m_tray);
    CAboutDlg* first = m_tray->AboutDialog();
    ChooseAbout(m_tray);
    CAboutDlg* second = m_tray->AboutDialog();
    EXPECT_NE(first, second);
    auto liveAbouts = [] {
        int n = 0;
        for (wxWindow* w : wxTopLevelWindows)
            n += dynamic_cast<CAboutDlg*>(w) && !w->IsBeingDeleted();
        return n;
    };
    EXPECT_TRUE(RunEventLoopUntil([&] { return liveAbouts() == 1; }));
    wxWindow* ok = second->FindWindow(wxID_OK);
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(ok);
    ok->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(m_tray->AboutDialog(), nullptr);
    EXPECT_TRUE(RunEventLoopUntil([&] { return liveAbouts() == 0; }));
}

} // namespace
