#include "GuiTestHelpers.h"
#include "HtmlDialog.h"
#include "MainFrame.h"
#include "QV734WiFiApp.h"
#include "TrayIcon.h"
#include "platform/Browser.h"

#include "EventLoopHelpers.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// The main window alone: no tray icon, so closing it only shuts it down.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override { m_frame = new MainFrame("QV-734wifi Config Utility", wxSize(600, 600)); }
    void TearDown() override
    {
        m_frame->Shutdown();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }

    template <typename T> T* Control(int id) const
    {
        T* control = dynamic_cast<T*>(m_frame->FindWindow(id));
        EXPECT_NE(control, nullptr) << "control " << id;
        return control;
    }
    std::map<int, bool> EnabledStates() const
    {
        std::map<int, bool> states;
        for (int id : kControls)
            states[id] = m_frame->FindWindow(id)->IsEnabled();
        return states;
    }

    static constexpr int kControls[] = {MainFrame::ID_HELP,     MainFrame::ID_DETAILS,      MainFrame::ID_UPDATES,
                                        MainFrame::ID_NETWORK_COMBO, MainFrame::ID_SCAN, MainFrame::ID_PASSWORD,
                                        MainFrame::ID_CONNECT,  MainFrame::ID_SHOW_PASSWORD, MainFrame::ID_WIFI_TESTS,
                                        MainFrame::ID_DEVICE_LIST, MainFrame::ID_REFRESH,  MainFrame::ID_IDENTIFY,
                                        MainFrame::ID_WEB_APP};
    MainFrame* m_frame = nullptr;
};

constexpr int MainFrameTest::kControls[];

TEST_F(MainFrameTest, FreshWindowEnablesOnlyTheControlsThatNeedNoDevice)
{
    const std::map<int, bool> expected = {
        {MainFrame::ID_HELP, true},           {MainFrame::ID_DETAILS, false},     {MainFrame::ID_UPDATES, false},
        {MainFrame::ID_NETWORK_COMBO, true},  {MainFrame::ID_SCAN, false},        {MainFrame::ID_PASSWORD, true},
        {MainFrame::ID_CONNECT, false},       {MainFrame::ID_SHOW_PASSWORD, true}, {MainFrame::ID_WIFI_TESTS, false},
        {MainFrame::ID_DEVICE_LIST, true},    {MainFrame::ID_REFRESH, true},      {MainFrame::ID_IDENTIFY, false},
        {MainFrame::ID_WEB_APP, false},
    };
    EXPECT_EQ(EnabledStates(), expected);
    EXPECT_FALSE(m_frame->IsShown());
    EXPECT_FALSE(Control<wxCheckBox>(MainFrame::ID_SHOW_PASSWORD)->GetValue());
    EXPECT_EQ(Control<wxListBox>(MainFrame::ID_DEVICE_LIST)->GetCount(), 0u);
    EXPECT_EQ(Control<wxComboBox>(MainFrame::ID_NETWORK_COMBO)->GetCount(), 0u);
}

TEST_F(MainFrameTest, TitleIdentifiersPaneAndSize)
{
    EXPECT_EQ(m_frame->GetTitle(), "QV-734wifi Config Utility V2606.1");
    EXPECT_EQ(m_frame->GetId(), MainFrame::ID_FRAME);
    EXPECT_EQ(m_frame->GetName(), "frame");
    EXPECT_TRUE(m_frame->HasFlag(wxCAPTION) && m_frame->HasFlag(wxCLOSE_BOX) && m_frame->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(m_frame->HasFlag(wxMINIMIZE_BOX) || m_frame->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(m_frame->GetIcon().IsOk());
    EXPECT_STREQ(m_frame->GetClassInfo()->GetClassName(), L"MainFrame");

    auto* panel = Control<wxScrolledWindow>(MainFrame::ID_PANEL);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetName(), "panel");
    EXPECT_TRUE(Control<wxCollapsiblePane>(MainFrame::ID_WIFI_PANE)->IsExpanded());
    const wxSize contents = panel->GetSizer()->GetMinSize();
    EXPECT_EQ(panel->GetVirtualSize(), panel->GetClientSize()) << "everything visible without scrolling";
    EXPECT_EQ(m_frame->GetSize(), wxSize(contents.x + 50, contents.y + 50));
    EXPECT_EQ(Control<wxButton>(MainFrame::ID_UPDATES)->GetLabel(), "Check for updates");
    EXPECT_TRUE(Control<wxButton>(MainFrame::ID_IDENTIFY)->GetBitmap().IsOk());
    EXPECT_EQ(Control<wxButton>(MainFrame::ID_IDENTIFY)->GetBitmap().GetSize(), wxSize(46, 20));
    EXPECT_EQ(Control<wxButton>(MainFrame::ID_WEB_APP)->GetBitmap().GetSize(), wxSize(46, 20));
}

TEST_F(MainFrameTest, ControlsSitInTheirSizersWithTheirFlagsAndBorders)
{
    enum Kind { Box, Flex, Grid };
    constexpr int centred = wxALIGN_CENTER_VERTICAL;
    constexpr int cell = wxEXPAND | centred | wxALL;
    const struct {
        int id;
        Kind kind;
        int columns; // grids only
        int flags;
        int border;
        int proportion;
    } cases[] = {
        {MainFrame::ID_HELP, Box, 0, centred | wxRIGHT, 15, 0},
        {MainFrame::ID_DETAILS, Flex, 3, cell, 5, 0},
        {MainFrame::ID_UPDATES, Flex, 2, cell, 5, 0},
        {MainFrame::ID_NETWORK_COMBO, Flex, 3, cell, 5, 0},
        {MainFrame::ID_SCAN, Flex, 3, cell, 5, 0},
        {MainFrame::ID_PASSWORD, Flex, 3, cell, 5, 0},
        {MainFrame::ID_CONNECT, Flex, 3, cell, 5, 0},
        {MainFrame::ID_SHOW_PASSWORD, Flex, 3, centred | wxALL, 5, 0},
        {MainFrame::ID_WIFI_TESTS, Flex, 3, cell, 5, 0},
        {MainFrame::ID_DEVICE_LIST, Box, 0, wxEXPAND | wxFIXED_MINSIZE | wxALL, 5, 1},
        {MainFrame::ID_REFRESH, Box, 0, wxALL, 5, 0},
        {MainFrame::ID_IDENTIFY, Grid, 2, cell, 5, 0},
        {MainFrame::ID_WEB_APP, Grid, 2, cell, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        wxWindow* control = m_frame->FindWindow(c.id);
        ASSERT_NE(control, nullptr);
        wxSizer* sizer = control->GetContainingSizer();
        ASSERT_NE(sizer, nullptr);
        auto* flex = dynamic_cast<wxFlexGridSizer*>(sizer);
        auto* grid = dynamic_cast<wxGridSizer*>(sizer);
        switch (c.kind) {
        case Box:
            EXPECT_NE(dynamic_cast<wxBoxSizer*>(sizer), nullptr);
            break;
        case Flex:
            ASSERT_NE(flex, nullptr);
            EXPECT_EQ(flex->GetCols(), c.columns);
            break;
        case Grid:
            ASSERT_NE(grid, nullptr);
            EXPECT_EQ(flex, nullptr) << "a plain grid: both cells as wide as the wider";
            EXPECT_EQ(grid->GetCols(), c.columns);
            break;
        }
        const wxSizerItem* item = sizer->GetItem(control);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetFlag(), c.flags);
        EXPECT_EQ(item->GetBorder(), c.border);
        EXPECT_EQ(item->GetProportion(), c.proportion);
    }
}

TEST_F(MainFrameTest, EnableDeviceControlsSwitchesExactlyTheFiveDeviceButtons)
{
    const std::map<int, bool> before = EnabledStates();
    m_frame->EnableDeviceControls(true);
    std::map<int, bool> expected = before;
    for (int id : {MainFrame::ID_DETAILS, MainFrame::ID_UPDATES, MainFrame::ID_SCAN, MainFrame::ID_CONNECT,
                   MainFrame::ID_WIFI_TESTS})
        expected[id] = true;
    EXPECT_EQ(EnabledStates(), expected);
    m_frame->EnableDeviceControls(false);
    EXPECT_EQ(EnabledStates(), before);
}

TEST_F(MainFrameTest, ShutdownStopsTheTimersOnceAndLaterStartsDoNothing)
{
    m_frame->Shutdown();
    EXPECT_TRUE(m_frame->IsClosing());
    m_frame->Shutdown(); // a second shutdown does nothing
    m_frame->ArmPollTimer(1);
    m_frame->StartBackgroundPollTimer(1);
    m_frame->StartScanRepeatTimer(1);
    EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
}

TEST_F(MainFrameTest, ClosingDestroysTheHelpAndInformationDialogs)
{
    m_frame->HelpDialog() = new CHtmlDialog(nullptr, "Help", wxSize(400, 300));
    m_frame->InfoDialog() = new CHtmlDialog(nullptr, "Device information", wxSize(400, 300));
    m_frame->HelpDialog()->Show();
    m_frame->InfoDialog()->Show();
    m_frame->Show();
    m_frame->Close();
    EXPECT_EQ(m_frame->HelpDialog(), nullptr);
    EXPECT_EQ(m_frame->InfoDialog(), nullptr);
    EXPECT_TRUE(m_frame->IsClosing());
    EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
}

TEST_F(MainFrameTest, PasswordFieldRefusesTheSixtyFourthCharacter)
{
    m_frame->Show();
    m_frame->Raise();
    auto* password = Control<wxTextCtrl>(MainFrame::ID_PASSWORD);
    ASSERT_TRUE(RunEventLoopUntil([&] { return password->IsShownOnScreen(); }));
    password->SetFocus();
    ASSERT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() == password; }));
    wxUIActionSimulator input;
    const std::string typed(64, 'k');
    input.Text(typed.c_str());
    RunEventLoopUntil([&] { return password->GetValue().length() >= 63; });
    RunEventLoopFor(100); // the 64th key press has had its chance
    EXPECT_EQ(password->GetValue(), wxString(63, 'k'));
}

TEST_F(MainFrameTest, OpenUrlInBrowserHandsOnlyWebUrlsToTheBrowser)
{
    std::vector<wxString> opened;
    SetBrowserLauncher([&](const wxString& url) {
        opened.push_back(url);
        return true;
    });
    CCapturedLog log;
    OpenUrlInBrowser("http://192.168.1.20/");
    OpenUrlInBrowser("file:///etc/passwd");
    SetBrowserLauncher(nullptr);
    EXPECT_EQ(opened, std::vector<wxString>({"http://192.168.1.20/"}));
    EXPECT_TRUE(log.Contains("Refused to open"));
}

// The window on the display that run-gui-test made (QV_TEST_SCREEN): ctest
// runs these on displays larger and smaller than the window. A bare X server
// has no window manager, so the work area is the whole display; under one
// (run-gui-test --wm) the tray host's panel takes a strip of it.
class MainFrameFit : public MainFrameTest {
protected:
    void SetUp() override
    {
        WaitForTheDesktopPanelsStrip();
        MainFrameTest::SetUp();
    }
    // Under a window manager (run-gui-test --wm) the tray host's panel
    // reserves a strip of the display; the window fits the work area that
    // leaves, so the strip must be in effect before the window is made.
    static bool UnderWindowManager()
    {
        const char* wm = std::getenv("QV_TEST_WM");
        return wm && std::string(wm) == "1";
    }
    static void WaitForTheDesktopPanelsStrip()
    {
        if (!UnderWindowManager())
            return;
        ASSERT_TRUE(RunEventLoopUntil([] {
            return wxDisplay(0u).GetClientArea().GetHeight() < wxDisplay(0u).GetGeometry().GetHeight();
        })) << "the work area is the whole display";
    }
    static wxRect WorkArea(const wxWindow* window)
    {
        const int display = wxDisplay::GetFromWindow(window);
        return wxDisplay(display == wxNOT_FOUND ? 0u : unsigned(display)).GetClientArea();
    }
    // What the window holds laid out at its smallest, plus its margin.
    wxSize ContentsPlusMargin() const
    {
        wxWindow* panel = m_frame->FindWindow(MainFrame::ID_PANEL);
        const wxSize contents = SmallestContents(panel);
        panel->Layout(); // and back to the window's own layout
        return contents + wxSize(MainFrame::kFitMargin, MainFrame::kFitMargin);
    }
    // The window's whole rectangle inside the work area, as large as its
    // contents where they fit and as the work area where they do not.
    void ExpectFitted(const char* state, const wxSize& wanted) const
    {
        SCOPED_TRACE(state);
        const wxRect area = WorkArea(m_frame);
        const wxRect outer = m_frame->GetRect();
        EXPECT_TRUE(area.Contains(outer)) << "window " << outer.x << "," << outer.y << " " << outer.width << "x"
                                          << outer.height << " in " << area.width << "x" << area.height;
        EXPECT_EQ(outer.GetSize(), wxSize(std::min(wanted.x, area.width), std::min(wanted.y, area.height)));
    }
    wxRect PanelView() const
    {
        wxWindow* panel = m_frame->FindWindow(MainFrame::ID_PANEL);
        return wxRect(panel->ClientToScreen(wxPoint(0, 0)), panel->GetClientSize());
    }
    // Scrolls the panel until the whole control is in its view, as a user
    // would with its scroll bars; false when no scrolling brings it there.
    bool ScrollIntoView(wxWindow* control) const
    {
        auto* panel = static_cast<wxScrolledWindow*>(m_frame->FindWindow(MainFrame::ID_PANEL));
        return RunEventLoopUntil([&] {
            const wxRect view = PanelView();
            const wxRect rect = control->GetScreenRect();
            if (view.Contains(rect))
                return true;
            // Where the control sits in the panel's scrolled contents; the
            // screen positions follow a scroll a little later, so this repeats.
            const wxPoint at = panel->CalcUnscrolledPosition(panel->ScreenToClient(rect.GetPosition()));
            int unitX = 1, unitY = 1; // the panel scrolls by steps of these
            panel->GetScrollPixelsPerUnit(&unitX, &unitY);
            panel->Scroll(std::max(0, at.x + (rect.width - view.width) / 2) / std::max(1, unitX),
                          std::max(0, at.y + (rect.height - view.height) / 2) / std::max(1, unitY));
            return false;
        });
    }
    // Shown, and its show handled: the discovery round that the show starts
    // empties the device list, and the show event may come after the window
    // counts as shown.
    void ShowAndSettle()
    {
        CCapturedLog log;
        m_frame->Show();
        m_frame->Raise();
        wxWindow* webApp = m_frame->FindWindow(MainFrame::ID_WEB_APP);
        ASSERT_TRUE(RunEventLoopUntil([&] { return webApp->IsShownOnScreen() && log.Contains("Starting scan."); }));
        // A window manager frames the window once it is shown; the toolkit
        // then learns the frame's size and the window is fitted again, as
        // the X server has it and the toolkit sees it.
        if (!UnderWindowManager())
            return;
        ASSERT_TRUE(RunEventLoopUntil([&] {
            const wxRect outer = FramedRect(m_frame);
            return !outer.IsEmpty() && outer == m_frame->GetRect() &&
                   XClientRect(m_frame).GetSize() == m_frame->GetClientSize() && WorkArea(m_frame).Contains(outer);
        }, 60000)) << "the window was never framed within the work area as the toolkit sees it: framed " << Text(FramedRect(m_frame))
                   << ", toolkit " << Text(m_frame->GetRect()) << " client " << m_frame->GetClientSize().x << "x"
                   << m_frame->GetClientSize().y << ", X client " << Text(XClientRect(m_frame));
    }
    static std::string Text(const wxRect& r)
    {
        return wxString::Format("%d,%d %dx%d", r.x, r.y, r.width, r.height).utf8_string();
    }
    // The window's own X window on the root, as the X server has it.
    static wxRect XClientRect(const wxWindow* window)
    {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        const ::Window xid = GDK_WINDOW_XID(gtk_widget_get_window(window->GetHandle()));
        XWindowAttributes attributes;
        ::Window child;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(display, xid, &attributes) ||
            !XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child))
            return wxRect();
        return wxRect(x, y, attributes.width, attributes.height);
    }
    // The window with the window manager's frame around it, as the X server
    // has it; empty until the window manager has framed it.
    static wxRect FramedRect(const wxWindow* window)
    {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        const ::Window xid = GDK_WINDOW_XID(gtk_widget_get_window(window->GetHandle()));
        ::Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, xid, &root, &parent, &children, &count))
            return wxRect();
        if (children)
            XFree(children);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, rest = 0;
        unsigned char* data = nullptr;
        const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
        if (parent == root ||
            XGetWindowProperty(display, xid, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items, &rest, &data) !=
                Success)
            return wxRect();
        wxRect framed;
        if (type == XA_CARDINAL && format == 32 && items == 4) {
            const long* e = reinterpret_cast<const long*>(data); // left, right, top, bottom
            const wxRect client = XClientRect(window);
            framed = wxRect(client.x - int(e[0]), client.y - int(e[2]), client.width + int(e[0] + e[1]),
                            client.height + int(e[2] + e[3]));
        }
        if (data)
            XFree(data);
        return framed;
    }
    // Real input, as the X server gets it from a user's devices.
    static void Xdotool(const wxString& arguments)
    {
        ASSERT_EQ(std::system(("xdotool " + arguments).utf8_string().c_str()), 0) << arguments;
    }
    // Keys go to the active window; the pointer over it activates it where
    // no window manager does.
    void Activate()
    {
        const wxRect view = PanelView();
        Xdotool(wxString::Format("mousemove %d %d", view.x + 2, view.y + 2));
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_frame->IsActive(); })) << "the window never became active";
    }
    // Scrolls the panel to a step; false past the last one. Returns once the
    // control is drawn there and the X server has had every request.
    bool ScrollTo(int step, wxWindow* control)
    {
        auto* panel = static_cast<wxScrolledWindow*>(m_frame->FindWindow(MainFrame::ID_PANEL));
        int unitX = 1, unitY = 1;
        panel->GetScrollPixelsPerUnit(&unitX, &unitY);
        const int from = panel->GetViewStart().y;
        const int top = ContentTop(control);
        panel->Scroll(0, step);
        if (panel->GetViewStart().y != step) {
            panel->Scroll(0, from);
            return false;
        }
        EXPECT_TRUE(RunEventLoopUntil([&] {
            return control->GetScreenPosition().y == panel->ClientToScreen(wxPoint(0, top - step * unitY)).y;
        }));
        gdk_display_sync(gdk_display_get_default());
        return true;
    }
    // Where the control's top lies in the panel's scrolled contents.
    int ContentTop(wxWindow* control) const
    {
        auto* panel = static_cast<wxScrolledWindow*>(m_frame->FindWindow(MainFrame::ID_PANEL));
        return panel->CalcUnscrolledPosition(panel->ScreenToClient(control->GetScreenPosition())).y;
    }
};

TEST_F(MainFrameFit, RunsOnTheDisplayItWasGiven)
{
    const char* screen = std::getenv("QV_TEST_SCREEN");
    ASSERT_NE(screen, nullptr) << "run under run-gui-test";
    const wxRect display = wxDisplay(0u).GetGeometry();
    EXPECT_EQ(wxString::Format("%dx%d", display.width, display.height), screen);
}

// Realized before it is first shown, the window is mapped before the toolkit
// knows the window manager's frame, as when the manager answers late; the
// toolkit then grows the window by that frame. The toolkit keeps what it
// learns for later windows, so this runs before any other window is shown.
TEST_F(MainFrameFit, FitsWithAFrameLearntOnlyOnceShown)
{
    ASSERT_EQ(m_frame->GetSize(), m_frame->GetClientSize()) << "the toolkit knew the frame already";
    gtk_widget_realize(m_frame->GetHandle());
    const wxSize wanted = ContentsPlusMargin();
    ShowAndSettle();
    ExpectFitted("framed once shown", wanted);
    EXPECT_TRUE(WorkArea(m_frame).Contains(PanelView()));
}

TEST_F(MainFrameFit, WindowLiesInTheWorkAreaAndEveryControlIsWithinReach)
{
    // Measured as the window was sized: shown, some controls ask for a little more.
    const wxSize wanted = ContentsPlusMargin();
    ShowAndSettle();
    ExpectFitted("fresh window", wanted);
    const wxRect area = WorkArea(m_frame);
    std::vector<int> controls(std::begin(kControls), std::end(kControls));
    controls.push_back(MainFrame::ID_WIFI_PANE);
    for (int id : controls) {
        SCOPED_TRACE(id);
        wxWindow* control = m_frame->FindWindow(id);
        ASSERT_TRUE(ScrollIntoView(control));
        EXPECT_TRUE(area.Contains(PanelView()));
        EXPECT_TRUE(area.Contains(control->GetScreenRect()));
    }
}

TEST_F(MainFrameFit, RealClicksReachTheDeviceListAndTheWebAppButton)
{
    std::vector<wxString> opened;
    SetBrowserLauncher([&](const wxString& url) {
        opened.push_back(url);
        return true;
    });
    ShowAndSettle();
    // After the scan that showing the window starts, which empties the list.
    auto* list = Control<wxListBox>(MainFrame::ID_DEVICE_LIST);
    list->Append("QV-734wifi 1234: 192.168.1.20");
    const wxRect area = WorkArea(m_frame);
    auto click = [&](wxWindow* control, const wxPoint& offset) {
        ASSERT_TRUE(ScrollIntoView(control));
        const wxPoint at = control->GetScreenPosition() + offset;
        ASSERT_TRUE(area.Contains(at)) << at.x << "," << at.y;
        wxUIActionSimulator input;
        input.MouseMove(at);
        input.MouseClick();
    };
    // The first entry, near the list's top left corner. Choosing it again
    // changes nothing, so a click that a loaded X server took before the
    // scroll had reached it is given again.
    auto* webApp = Control<wxButton>(MainFrame::ID_WEB_APP);
    for (int attempt = 0; attempt < 3 && !webApp->IsEnabled(); ++attempt) {
        click(list, wxPoint(20, 10));
        RunEventLoopUntil([&] { return webApp->IsEnabled(); }, 10000);
    }
    ASSERT_EQ(list->GetCount(), 1u);
    ASSERT_TRUE(webApp->IsEnabled()) << "the entry was not selected";
    click(webApp, wxPoint(webApp->GetSize().x / 2, webApp->GetSize().y / 2));
    EXPECT_TRUE(RunEventLoopUntil([&] { return !opened.empty(); }));
    SetBrowserLauncher(nullptr);
    EXPECT_EQ(opened, std::vector<wxString>({"http://192.168.1.20"}));
}

TEST_F(MainFrameFit, PaneChangesRefitTheWindowToTheWorkArea)
{
    ShowAndSettle();
    auto* pane = Control<wxCollapsiblePane>(MainFrame::ID_WIFI_PANE);
    for (bool collapse : {true, false, true, false}) {
        pane->Collapse(collapse);
        wxCollapsiblePaneEvent e(pane, MainFrame::ID_WIFI_PANE, collapse);
        pane->GetEventHandler()->ProcessEvent(e);
        ExpectFitted(collapse ? "collapsed" : "expanded", ContentsPlusMargin());
    }
}

// Real wheel notches over the panel: each scrolls by a step a user can
// follow, and a few reach the bottom row however small the display.
TEST_F(MainFrameFit, AFewWheelNotchesBringTheBottomRowIntoView)
{
    ShowAndSettle();
    auto* panel = Control<wxScrolledWindow>(MainFrame::ID_PANEL);
    const std::vector<wxWindow*> bottomRow = {Control<wxButton>(MainFrame::ID_IDENTIFY),
                                              Control<wxButton>(MainFrame::ID_WEB_APP)};
    auto bottomRowInView = [&] {
        const wxRect view = PanelView();
        return std::all_of(bottomRow.begin(), bottomRow.end(),
                           [&](wxWindow* w) { return view.Contains(w->GetScreenRect()); });
    };
    // The panel's left margin, beside the boxes: no control there takes the wheel.
    const wxRect view = PanelView();
    const wxPoint over(view.x + 2, view.y + view.height / 2);
    const int line = panel->GetCharHeight();
    constexpr int kFewNotches = 8;
    int notches = 0;
    for (; notches < kFewNotches && !bottomRowInView(); ++notches) {
        SCOPED_TRACE(notches);
        const int before = panel->CalcUnscrolledPosition(wxPoint(0, 0)).y;
        const std::string wheel = wxString::Format("xdotool mousemove %d %d click 5", over.x, over.y).utf8_string();
        ASSERT_EQ(std::system(wheel.c_str()), 0);
        ASSERT_TRUE(RunEventLoopUntil([&] { return panel->CalcUnscrolledPosition(wxPoint(0, 0)).y != before; }))
            << "the notch did not scroll";
        const int step = panel->CalcUnscrolledPosition(wxPoint(0, 0)).y - before;
        if (!bottomRowInView()) {
            EXPECT_GE(step, line) << "a notch scrolls less than a line of text";
            EXPECT_LE(step, view.height / 2) << "a notch skips half the view";
        }
    }
    EXPECT_TRUE(RunEventLoopUntil(bottomRowInView)) << "still out of view after " << notches << " notches";
}

// Real Tab presses, each with the panel scrolled to its top: a control the
// keyboard reaches below the view is brought into view.
TEST_F(MainFrameFit, TabBringsAControlOutOfViewIntoView)
{
    // Every button a stop on the way, as with a device on USB and one listed.
    m_frame->EnableDeviceControls(true);
    Control<wxButton>(MainFrame::ID_IDENTIFY)->Enable();
    Control<wxButton>(MainFrame::ID_WEB_APP)->Enable();
    ShowAndSettle();
    auto* panel = Control<wxScrolledWindow>(MainFrame::ID_PANEL);
    wxWindow* help = Control<wxButton>(MainFrame::ID_HELP);
    help->SetFocus();
    ASSERT_TRUE(ScrollTo(0, help));
    bool anyOutOfView = false;
    for (int id : kControls)
        anyOutOfView |= !PanelView().Contains(m_frame->FindWindow(id)->GetScreenRect());
    if (!anyOutOfView)
        GTEST_SKIP() << "every control is in view on this display";
    Activate();
    ASSERT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() == help; }));
    constexpr int kEnoughPresses = 30;
    bool reachedOutOfView = false;
    for (int press = 0; press < kEnoughPresses && !reachedOutOfView; ++press) {
        SCOPED_TRACE(press);
        wxWindow* before = wxWindow::FindFocus();
        ASSERT_TRUE(ScrollTo(0, help)); // what lies below the view stays there
        const wxRect view = PanelView();
        // Where each control lay before the press: the focus scrolls at once.
        std::map<wxWindow*, wxRect> placed;
        std::function<void(wxWindow*)> note = [&](wxWindow* parent) {
            for (wxWindow* child : parent->GetChildren()) {
                placed[child] = child->GetScreenRect();
                note(child);
            }
        };
        note(panel);
        Xdotool("key Tab");
        ASSERT_TRUE(RunEventLoopUntil([&] { return wxWindow::FindFocus() != before; })) << "Tab moved no focus";
        wxWindow* focused = wxWindow::FindFocus();
        ASSERT_TRUE(placed.count(focused)) << "the focus left the panel";
        if (view.Contains(placed[focused]))
            continue;
        reachedOutOfView = true;
        EXPECT_TRUE(RunEventLoopUntil([&] { return PanelView().Contains(focused->GetScreenRect()); }))
            << focused->GetClassInfo()->GetClassName() << " \"" << focused->GetLabel() << "\" stays out of view";
    }
    EXPECT_TRUE(reachedOutOfView) << "Tab never reached a control out of view";
}

// The main window of a tray icon, as the utility runs it; ctest runs this on
// a small display whose work area a desktop panel cuts. Wherever the panel
// stands, one click on a button acts, however little of the button or of
// the box around it is in view.
class MainFrameClicks : public MainFrameFit {
protected:
    void SetUp() override
    {
        QV_SKIP_IF_APP_ALREADY_DRIVEN();
        WaitForTheDesktopPanelsStrip();
        wxGetApp().StartWorker();
        m_tray = new CTrayIcon;
        m_frame = m_tray->Frame();
        // No device here: a poll would disable the device buttons again.
        m_frame->SetPollPeriods(INT_MAX, INT_MAX, INT_MAX);
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        m_tray->Exit();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }
    // Whether the pointer is over the control as the toolkit and the X server
    // see it: a scroll reaches the control's input window at the toolkit's
    // next layout, and a dialog just dismissed, or the window manager's frame
    // around it, can cover the spot for a while after the toolkit let it go.
    static bool UnderPointer(wxWindow* control)
    {
        GdkDisplay* display = gdk_display_get_default();
        GdkWindow* under = gdk_device_get_window_at_position(
            gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, nullptr);
        for (; under; under = gdk_window_get_parent(under)) {
            gpointer widget = nullptr;
            gdk_window_get_user_data(under, &widget);
            if (widget == control->GetHandle())
                return true;
        }
        return false;
    }
    // Moves the pointer to the control's centre until the toolkit has the
    // control under it; moving the pointer again changes nothing.
    static bool PointAt(wxWindow* control)
    {
        // From elsewhere, as a hand brings it: GTK's button takes a click only
        // once it has seen the pointer come in, which it may have missed if
        // the pointer has not moved since the window was last disabled.
        if (std::system("xdotool mousemove 0 0") != 0)
            return false;
        RunEventLoopUntil([&] { return !UnderPointer(control); }, 10000);
        constexpr int kMoves = 6;
        for (int move = 0; move < kMoves; ++move) {
            const wxRect rect = control->GetScreenRect();
            if (std::system(wxString::Format("xdotool mousemove %d %d", rect.x + rect.width / 2,
                                             rect.y + rect.height / 2)
                                .utf8_string()
                                .c_str()) != 0)
                return false;
            if (RunEventLoopUntil([&] { return UnderPointer(control); }, 10000))
                return true;
        }
        return false;
    }
    static void Dismiss(wxDialog* dialog)
    {
        wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
        cancel.SetEventObject(dialog);
        dialog->ProcessWindowEvent(cancel);
    }

    CTrayIcon* m_tray = nullptr;
};

TEST_F(MainFrameClicks, OneClickOnAPartlyShownButtonActs)
{
    m_frame->EnableDeviceControls(true); // as with a device on USB
    ShowAndSettle();
    Activate();
    auto* panel = Control<wxScrolledWindow>(MainFrame::ID_PANEL);
    const bool scrolls = panel->GetVirtualSize().y > panel->GetClientSize().y;
    const struct {
        int id;
        std::function<bool()> acted;
        std::function<void()> undo;
    } buttons[] = {
        {MainFrame::ID_DETAILS, [&] { return m_frame->InfoDialog() != nullptr; },
         [&] {
             Dismiss(m_frame->InfoDialog());
             EXPECT_EQ(m_frame->InfoDialog(), nullptr);
         }},
        // The check runs without a device and answers; its dialog goes.
        {MainFrame::ID_UPDATES, [&] { return m_tray->UpdateDialog() != nullptr; },
         [&] {
             EXPECT_TRUE(RunEventLoopUntil([&] {
                 return !m_tray->UpdateCheckTask().IsInFlight() && m_frame->IsEnabled();
             })) << "the check did not end";
             Dismiss(m_tray->UpdateDialog());
             EXPECT_EQ(m_tray->UpdateDialog(), nullptr);
         }},
    };
    for (const auto& b : buttons) {
        auto* button = Control<wxButton>(b.id);
        wxWindow* box = button->GetParent();
        int clicks = 0;
        for (int step = 0; ScrollTo(step, button); ++step) {
            SCOPED_TRACE(wxString::Format("button %d, panel at step %d", b.id, step).utf8_string());
            const wxRect view = PanelView();
            const wxRect rect = button->GetScreenRect();
            const wxPoint centre(rect.x + rect.width / 2, rect.y + rect.height / 2);
            const bool partly = !view.Contains(rect) || !view.Contains(box->GetScreenRect());
            if (!view.Contains(centre) || (scrolls && !partly))
                continue;
            ASSERT_TRUE(RunEventLoopUntil([&] { return m_frame->IsActive(); })) << "the window is not active";
            ASSERT_TRUE(PointAt(button));
            const int before = panel->GetViewStart().y;
            Xdotool("click 1");
            ++clicks;
            const bool acted = RunEventLoopUntil(b.acted);
            EXPECT_TRUE(acted) << "the click did nothing";
            EXPECT_EQ(panel->GetViewStart().y, before) << "the panel moved under the pointer";
            if (!acted)
                break;
            b.undo();
        }
        EXPECT_GT(clicks, 0) << "no step shows the centre of button " << b.id;
    }
}

} // namespace
