/*
 * Drives the main window's Help button and checks the help dialog it opens: its title, owner, text
 * and buttons, that a second press replaces it, that Enter closes it and that Cancel goes through
 * the owner's handler. Placement is checked two ways: on screen beside a real frame, and as plain
 * arithmetic through CHtmlDialog::PositionBeside with made-up owner rectangles, dialog sizes and
 * work areas. Each fixture test builds a fresh MainFrame in SetUp, and in TearDown waits until
 * Shutdown has removed every top-level window.
 */
#include "GuiTestHelpers.h"
#include "HtmlDialog.h"
#include "MainFrame.h"
#include "Screenshot.h"
#include "platform/Browser.h"

#include "EventLoopHelpers.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/html/htmlwin.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <vector>

namespace {

// Only dialogs not yet being deleted count: a destroyed dialog stays in wxTopLevelWindows until
// idle time deletes it, so a replaced help dialog would otherwise be seen twice.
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
        // Waits until the frame is really mapped, so positions read later come from the window
        // manager and not just from the request.
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_frame->IsShownOnScreen(); }));
    }
    void TearDown() override
    {
        m_frame->Shutdown();
        // Shutdown's windows go away by deferred deletion; waiting for an empty list keeps the
        // next test from seeing them.
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }
    void PressHelp()
    {
        wxWindow* help = m_frame->FindWindow(MainFrame::ID_HELP);
        // The click goes through the button's own handler, as a real press would, so the frame's
        // handler runs at once and HelpDialog() is already set on return.
        wxCommandEvent click(wxEVT_BUTTON, MainFrame::ID_HELP);
        click.SetEventObject(help);
        help->GetEventHandler()->ProcessEvent(click);
    }
    // The top-right corner of the frame's outer rectangle, which is where the help dialog's
    // top-left belongs when there is room.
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
    // Moves are applied later by the window manager; pressing Help before this one lands would
    // place the dialog from the old position.
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_frame->GetPosition() == wxPoint(60, 80); }));
    PressHelp();
    CHtmlDialog* second = m_frame->HelpDialog();
    // A second press builds a new dialog rather than moving the first one; the first is destroyed,
    // which the next wait lets finish.
    EXPECT_NE(second, first);
    EXPECT_TRUE(RunEventLoopUntil([] { return LiveHtmlDialogs().size() == 1; }));
    EXPECT_EQ(LiveHtmlDialogs(), std::vector<CHtmlDialog*>({second}));
    EXPECT_EQ(second->GetPosition(), RightOfFrame());
}

TEST_F(HelpTest, HelpStandsLeftOfTheMainWindowWhenTheRightHasNoRoom)
{
    m_frame->Move(1100, 30);
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_frame->GetPosition() == wxPoint(1100, 30); }));
    PressHelp();
    const wxSize size = m_frame->HelpDialog()->GetSize();
    ASSERT_LE(size.x, 1100) << "the test needs room on the left";
    const wxPoint at = m_frame->HelpDialog()->GetPosition();
    // With the frame at x = 1100, frame width plus dialog width runs past the display, so the
    // dialog's right edge meets the frame's left edge at the same top.
    EXPECT_EQ(at, wxPoint(1100 - size.x, 30)) << at.x << "," << at.y;
}

// Where the utility shows its main window: centred, with no room beside it
// on a 1280-pixel-wide display.
TEST_F(HelpTest, HelpOfTheCentredMainWindowLiesWhollyOnTheDisplay)
{
    // The work area leaves out panels and docks, so containment is checked against it rather than
    // against the whole display.
    const wxRect workArea = wxDisplay(m_frame).GetClientArea();
    m_frame->Centre();
    const wxPoint centred = m_frame->GetPosition();
    // Screen positions are compared because Centre is only a request that the window manager may
    // carry out later.
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_frame->GetScreenPosition() == centred; }));
    PressHelp();
    CHtmlDialog* help = m_frame->HelpDialog();
    ASSERT_TRUE(RunEventLoopUntil([&] { return help->IsShownOnScreen(); }));
    EXPECT_TRUE(workArea.Contains(help->GetScreenRect()))
        << "help at " << help->GetScreenPosition().x << "," << help->GetScreenPosition().y << " size "
        << help->GetSize().x << "x" << help->GetSize().y << ", work area " << workArea.width << "x"
        << workArea.height;
    // Only the horizontal position gives way to keep the dialog on the display; its top still
    // lines up with the frame.
    EXPECT_EQ(help->GetScreenPosition().y, centred.y);
    SaveScreenshot(help, "help-dialog-centred-frame");
}

struct SPlacement {
    const char* name;
    wxRect owner;
    wxSize dialog;
    wxRect workArea;
    wxPoint expected;
};

// With a 470-wide dialog on a 1280-wide screen: an owner at x 100, width 600 gives 700; at 110,
// width 700 the dialog ends exactly at 1280; at 291, width 698 neither 989 + 470 nor 291 − 470
// fits, so it is pushed to 1280 − 470 = 810; a top at −20 rises to the work area's 40, and a
// 300-high dialog at 900 drops to 1024 − 300 = 724.
TEST(HelpPlacementTest, BesideTheOwnerWhereItFitsElseWhollyInsideTheWorkArea)
{
    const wxRect screen(0, 0, 1280, 1024);
    const wxSize help(470, 300);
    const SPlacement cases[] = {
        {"room on the right", {100, 50, 600, 700}, help, screen, {700, 50}},
        {"exactly the room on the right", {110, 50, 700, 700}, help, screen, {810, 50}},
        {"room only on the left", {700, 50, 500, 700}, help, screen, {230, 50}},
        {"exactly the room on the left", {470, 50, 700, 700}, help, screen, {0, 50}},
        {"room on neither side: the centred main window", {291, 163, 698, 698}, help, screen, {810, 163}},
        {"main window beyond the right edge", {1100, 30, 698, 698}, help, screen, {630, 30}},
        {"main window beyond the left edge", {-300, 30, 698, 698}, help, screen, {398, 30}},
        {"top clamped below a panel", {100, -20, 600, 700}, help, {0, 40, 1280, 984}, {700, 40}},
        {"bottom clamped", {100, 900, 600, 100}, help, screen, {700, 724}},
        {"second display on the right", {1380, 50, 600, 700}, help, {1280, 0, 1280, 1024}, {1980, 50}},
        {"second display, room only on the left", {2000, 50, 500, 700}, help, {1280, 0, 1280, 1024}, {1530, 50}},
        {"dialog larger than the work area", {100, 50, 600, 700}, {1400, 1100}, screen, {0, 0}},
    };
    for (const SPlacement& c : cases) {
        SCOPED_TRACE(c.name);
        const wxPoint at = CHtmlDialog::PositionBeside(c.owner, c.dialog, c.workArea);
        EXPECT_EQ(at, c.expected) << at.x << "," << at.y;
    }
}
TEST_F(HelpTest, EnterPressesOkWhichDestroysTheHelpDialog)
{
    PressHelp();
    CHtmlDialog* help = m_frame->HelpDialog();
    ASSERT_TRUE(RunEventLoopUntil([&] { return help->IsShownOnScreen(); }));
    help->Raise();
    help->HtmlWindow()->SetFocus();
    // Enter goes to the focused window, so the test waits until focus really lies inside the help
    // dialog before it simulates the key.
    ASSERT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() && wxGetTopLevelParent(wxWindow::FindFocus()) == help; }));
    wxUIActionSimulator input;
    input.Char(WXK_RETURN);
    // OK clears the frame's pointer at once; the second wait covers the dialog's deferred
    // deletion.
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
    // Checked right after the event is processed: the frame's handler has already dropped the help
    // dialog, and no information dialog has appeared.
    EXPECT_EQ(m_frame->HelpDialog(), nullptr);
    EXPECT_EQ(m_frame->InfoDialog(), nullptr);
}

} // namespace
