/*
 * Tests the tray icon on its own. Each test gets a fresh CTrayIcon with the worker started, and at
 * teardown the tray is told to exit and the event loop runs until no top-level window remains. The
 * tests check the popup menu's entries and their order, and that the main frame starts hidden with
 * its title and id. They also check that a left click or Find devices brings the frame back from
 * hidden or minimised, and that closing it exits through the tray and cancels the task runner.
 */
#include "GuiTestHelpers.h"
#include "MainFrame.h"
#include "QV734WiFiApp.h"
#include "TrayIcon.h"

#include "EventLoopHelpers.h"

#include <gtest/gtest.h>
#include <wx/menu.h>

#include <memory>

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
        // A skip in SetUp happens before the tray exists, so m_tray is still null and there is
        // nothing to end.
        if (IsSkipped())
            return;
        m_tray->Exit();
        // Windows are destroyed through the event loop, so this waits until all are gone before
        // the next test makes its own tray.
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }

    CTrayIcon* m_tray = nullptr;
};

TEST_F(TrayIconTest, MenuHasTheEntriesInOrder)
{
    // The test owns the returned menu, and unique_ptr deletes it.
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
        // A separator has no id or label to compare, so only its kind is checked.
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

    // Iconised and then hidden, so Find devices must both show the frame and restore it.
    frame->Iconize(true);
    frame->Hide();
    // Gives the toolkit time to apply the hide before the command arrives.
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
    // Closing the frame ends the tray too, which leaves Frame() returning null.
    m_tray->Frame()->Close();
    EXPECT_TRUE(m_tray->IsExiting());
    EXPECT_EQ(m_tray->Frame(), nullptr);
    EXPECT_TRUE(wxGetApp().TaskRunner().IsCancelled());
    EXPECT_TRUE(log.Contains("Exiting system tray."));
}

} // namespace
