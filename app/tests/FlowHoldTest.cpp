// The busy cursor and the disabled main window belong to the flow that set
// them: a poll's completion that arrives while the flow runs leaves both,
// and the flow's own completion ends them. No device: each flow's task
// waits in the queue until the worker starts, then fails on its own.
#include "GuiTestHelpers.h"
#include "MainFrame.h"
#include "QV734WiFiApp.h"
#include "TrayIcon.h"

#include "EventLoopHelpers.h"

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <functional>

namespace {

void Press(MainFrame* frame, int id)
{
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(frame->FindWindow(id));
    frame->GetEventHandler()->ProcessEvent(click);
}

struct CHolder {
    const char* name;
    std::function<void(CTrayIcon&)> start;
    bool busyCursor;
    bool disabledWindow;
};

const CHolder kHolders[] = {
    {"update check", [](CTrayIcon& tray) { tray.StartUpdateCheck(); }, true, true},
    {"silent update check", [](CTrayIcon& tray) { tray.StartSilentUpdateCheck(); }, true, true},
    {"wifi connect",
     [](CTrayIcon& tray) {
         MainFrame* frame = tray.Frame();
         static_cast<wxComboBox*>(frame->FindWindow(MainFrame::ID_NETWORK_COMBO))->SetValue("home");
         static_cast<wxTextCtrl*>(frame->FindWindow(MainFrame::ID_PASSWORD))->SetValue("password1");
         Press(frame, MainFrame::ID_CONNECT);
     },
     true, false},
    {"scan", [](CTrayIcon& tray) { Press(tray.Frame(), MainFrame::ID_SCAN); }, true, false},
};

class FlowHoldTest : public ::testing::TestWithParam<CHolder> {
protected:
    void SetUp() override
    {
        QV_SKIP_IF_APP_ALREADY_DRIVEN();
        m_tray = new CTrayIcon;
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        StartWorker();
        m_tray->Exit();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
        wxGetApp().EndWorker();
    }
    void StartWorker()
    {
        if (!m_workerStarted)
            wxGetApp().StartWorker();
        m_workerStarted = true;
    }

    CTrayIcon* m_tray = nullptr;
    bool m_workerStarted = false;
};

TEST_P(FlowHoldTest, APollCompletionLeavesTheFlowsHoldAndItsOwnCompletionEndsIt)
{
    const CHolder& holder = GetParam();
    MainFrame* frame = m_tray->Frame();
    ASSERT_FALSE(wxIsBusy());
    holder.start(*m_tray);
    ASSERT_EQ(wxIsBusy(), holder.busyCursor);
    ASSERT_EQ(frame->IsEnabled(), !holder.disabledWindow);

    // The completion of a poll that was queued or running when the flow began.
    frame->OnDevicePollDone(false);
    EXPECT_EQ(wxIsBusy(), holder.busyCursor);
    EXPECT_EQ(frame->IsEnabled(), !holder.disabledWindow);

    StartWorker();
    EXPECT_TRUE(RunEventLoopUntil([&] { return !wxIsBusy() && frame->IsEnabled(); }));
    EXPECT_TRUE(wxGetApp().TaskRunner().queue.IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Holders, FlowHoldTest, ::testing::ValuesIn(kHolders),
                         [](const ::testing::TestParamInfo<CHolder>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

} // namespace
