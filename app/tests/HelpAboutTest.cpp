#include "GuiTestHelpers.h"
#include "HtmlDialog.h"
#include "MainFrame.h"
#include "Screenshot.h"
#include "platform/Browser.h"

#include "EventLoopHelpers.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <vector>

namespace {

std::vector<CHtmlDialog*> LiveHtmlDialogs()
{
    std::vector<CHtmlDialog*> found;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<CHtmlDialog*>(w))
            if (!dialog->IsBeingDeleted())
                found.push_back(dialog);
    return found;
}

// The main window alone, as a user sees it.
class HelpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new MainFrame("QV-734wifi Config Utility", wxSize(600, 600));
        m_frame->Move(20, 30);
        m_frame->Show();
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_frame->IsShownOnScreen(); }));
    }
    void TearDown() override
    {
        m_frame->Shutdown();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }
    void PressHelp()
    {
        wxWindow* help = m_frame->FindWindow(MainFrame::ID_HELP);
        wxCommandEvent click(wxEVT_BUTTON, MainFrame::ID_HELP);
        click.SetEventObject(help);
        help->GetEventHandler()->ProcessEvent(click);
    }
    wxPoint RightOfFrame() const { return wxPoint(m_frame->GetPosition().x + m_frame->GetSize().x, m_frame->GetPosition().y); }

    MainFrame* m_frame = nullptr;
};

TEST_F(HelpTest, HelpShowsTheHelpPageRightOfTheMainWindow)
{
    PressHelp();
    CHtmlDialog* help = m_frame->HelpDialog();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->GetTitle(), "Help");
    EXPECT_EQ(help->GetParent(), m_frame);
    EXPECT_TRUE(help->IsShown());
    EXPECT_EQ(help->GetPosition(), RightOfFrame());
    EXPECT_EQ(help->HtmlWindow()->GetMinSize().x, CHtmlDialog::kPageWidth);
    const wxString text = help->HtmlWindow()->ToText();
    for (const char* line :
         {"How to use this application:",
          "Power your QV-734wifi device (either with USB or by connecting it to the motorcycle diagnostic port).",
          "Make sure your computer is connected to the same wifi network that your QV-734wifi device is connected "
          "to.",
          "Click 'Refresh device list' to search the network again."})
        EXPECT_NE(text.Find(wxString::FromUTF8(line)), wxNOT_FOUND) << line;
    EXPECT_TRUE(help->OkButton()->IsShown());
    EXPECT_FALSE(help->CancelButton()->IsShown());
    EXPECT_EQ(help->GetDefaultItem(), help->OkButton());
    ASSERT_TRUE(RunEventLoopUntil([&] { return help->IsShownOnScreen(); }));
    SaveScreenshot(help, "help-dialog");
}

TEST_F(HelpTest, HelpTwiceLeavesOneDialogPlacedFromTheSecondPress)
{
    PressHelp();
    CHtmlDialog* first = m_frame->HelpDialog();
    m_frame->Move(60, 80);
    m_frame->SetSize(wxSize(m_frame->GetSize().x + 40, m_frame->GetSize().y));
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_frame->GetPosition() == wxPoint(60, 80); }));
    PressHelp();
    CHtmlDialog* second = m_frame->HelpDialog();
    EXPECT_NE(second, first);
    EXPECT_TRUE(RunEventLoopUntil([] { return LiveHtmlDialogs().size() == 1; }));
    EXPECT_EQ(LiveHtmlDialogs(), std::vector<CHtmlDialog*>({second}));
    EXPECT_EQ(second->GetPosition(), RightOfFrame());
}

TEST_F(HelpTest, HelpStandsRightOfTheMainWindowEvenOffTheScreen)
{
    m_frame->Move(1100, 30);
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_frame->GetPosition() == wxPoint(1100, 30); }));
    PressHelp();
    EXPECT_EQ(m_frame->HelpDialog()->GetPosition(), RightOfFrame());
    EXPECT_GT(RightOfFrame().x + m_frame->HelpDialog()->GetSize().x, wxGetDisplaySize().x);
}

TEST_F(HelpTest, EnterPressesOkWhichDestroysTheHelpDialog)
{
    PressHelp();
    CHtmlDialog* help = m_frame->HelpDialog();
    ASSERT_TRUE(RunEventLoopUntil([&] { return help->IsShownOnScreen(); }));
    help->Raise();
    help->HtmlWindow()->SetFocus();
    ASSERT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() && wxGetTopLevelParent(wxWindow::FindFocus()) == help; }));
    wxUIActionSimulator input;
    input.Char(WXK_RETURN);
    EXPECT_TRUE(RunEventLoopUntil([&] { return m_frame->HelpDialog() == nullptr; }));
    EXPECT_TRUE(RunEventLoopUntil([] { return LiveHtmlDialogs().empty(); }));
}

TEST_F(HelpTest, CancelOfTheInformationDialogGoesThroughItsOwnersHandler)
{
    // The information dialog's owner binds both buttons to the frame's handler,
    // as Help does; pressing Help must not touch it.
    PressHelp();
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    m_frame->HelpDialog()->CancelButton()->GetEventHandler()->ProcessEvent(cancel);
    EXPECT_EQ(m_frame->HelpDialog(), nullptr);
    EXPECT_EQ(m_frame->InfoDialog(), nullptr);
}

} // namespace
