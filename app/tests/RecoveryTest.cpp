// The recovery of an interface whose firmware is corrupt, as a user meets it:
// the real tray icon and main window, real clicks on the test display, and
// the simulated interface behind a umockdev hidraw node.
#include "AppInfo.h"
#include "GuiTestHelpers.h"
#include "HtmlDialog.h"
#include "MainFrame.h"
#include "QV734WiFiApp.h"
#include "TrayIcon.h"
#include "UpdateServerSettings.h"
#include "resources/Resources.h"

#include "EventLoopHelpers.h"
#include "HidTestbed.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/popupwin.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <cstdio>
#include <memory>

namespace {

constexpr uint8_t kSerialNumber = 0x04; // the poll's first request
constexpr uint8_t kVersion = 0x02;      // the update check's first request
constexpr int kPatienceMs = 60000;
// A difference of luminance (0 to 255) that reads well.
constexpr double kReadableContrast = 100;

bool Eventually(const std::function<bool()>& cond) { return RunEventLoopUntil(cond, kPatienceMs); }

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

bool Viewable(wxWindow* window)
{
    GdkWindow* gdk = gtk_widget_get_window(window->GetHandle());
    if (!gdk)
        return false;
    const std::string id = std::to_string(GDK_WINDOW_XID(gdk));
    return Output("xwininfo -id " + id + " 2>/dev/null | grep -c 'Map State: IsViewable'") == "1";
}

bool RunShell(const std::string& command) { return std::system(command.c_str()) == 0; }

void ClickAt(const wxPoint& p, int button)
{
    EXPECT_TRUE(RunShell(wxString::Format("xdotool mousemove %d %d click %d", p.x, p.y, button).utf8_string()));
}

// The tray host's window that holds our icon (the only one), or empty.
std::string TrayIconSocket()
{
    return Output("xwininfo -children -id $(xdotool search --name '^panel$' | head -n1) 2>/dev/null | "
                  "awk '$1 ~ /^0x/ && / [1-9][0-9]x[1-9][0-9]\\+/ { print $1; exit }'");
}

double Luminance(const wxImage& image, int x, int y)
{
    return 0.299 * image.GetRed(x, y) + 0.587 * image.GetGreen(x, y) + 0.114 * image.GetBlue(x, y);
}

// A local address that takes connections and never answers them, until
// closed: an update server that keeps the check waiting.
class CSilentServer {
public:
    CSilentServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(m_fd, 8) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no listening socket";
        m_port = ntohs(address.sin_port);
    }
    ~CSilentServer() { Close(); }
    int Port() const { return m_port; }
    bool Connected() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return m_fd >= 0 && poll(&p, 1, 0) == 1;
    }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Closes the tray menu once it is on the screen, noting that it was.
class CMenuCloser : public wxTimer {
public:
    void Watch(wxMenu* menu)
    {
        m_menu = menu;
        Start(50);
    }
    bool shown = false;

private:
    void Notify() override
    {
        if (!m_menu || !gtk_widget_get_mapped(m_menu->m_menu))
            return;
        shown = true;
        Stop();
        gtk_menu_popdown(GTK_MENU(m_menu->m_menu));
        m_menu = nullptr;
    }
    wxMenu* m_menu = nullptr;
};

// The tray icon, watching the menus the toolkit asks it for.
class CWatchedTrayIcon : public CTrayIcon {
public:
    wxMenu* CreatePopupMenu() override
    {
        wxMenu* menu = CTrayIcon::CreatePopupMenu();
        closer.Watch(menu);
        return menu;
    }
    CMenuCloser closer;
};

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_SKIP_IF_APP_ALREADY_DRIVEN();
        device.Update([](sim::DeviceData& d) {
            d.serial = {0x07, 0x00, 0x00, 0x01, 0xE2, 0x40, 0xAB, 0xCD};
            d.firmware = sim::Firmware::Corrupt;
        });
        bed = std::make_unique<sim::HidTestbed>(device);
        wxGetApp().StartWorker();
        tray = new CWatchedTrayIcon;
        ASSERT_TRUE(tray->SetIcon(wxBitmapBundle(ResourceBitmap(kIconResource)), "QV-734wifi Utility"));
        frame = tray->Frame();
        frame->SetPollPeriods(100, 300, 200);
        frame->ConfigStore()->Write(CUpdateServerSettings::kHostKey, wxString::Format("127.0.0.1:%d", server.Port()));
    }
    void TearDown() override
    {
        if (IsSkipped() || !tray)
            return;
        device.ReleaseHeld();
        server.Close();
        tray->Exit();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }, 30000));
        wxGetApp().EndWorker();
    }

    unsigned DeviceFrames(uint8_t channel, uint8_t code) const
    {
        unsigned count = 0;
        for (const auto& f : device.Record().frames)
            count += f.channel == channel && f.code == code;
        return count;
    }
    wxWindow* UpdatesButton() const { return frame->FindWindow(MainFrame::ID_UPDATES); }
    // The recovery tip, whatever kind of popup draws it.
    wxPopupWindow* Tip() const
    {
        for (wxWindow* child : UpdatesButton()->GetChildren())
            if (auto* popup = dynamic_cast<wxPopupWindow*>(child); popup && popup->IsShown())
                return popup;
        return nullptr;
    }
    bool TipOnScreen() const { return Tip() && Viewable(Tip()); }
    bool CheckAnswered() const
    {
        const CHtmlDialog* dialog = tray->UpdateDialog();
        const wxWindow* ok = dialog ? dialog->FindWindow(wxID_OK) : nullptr;
        return !tray->UpdateCheckTask().IsInFlight() && ok && ok->IsShown();
    }
    void ShowAndWaitForTheTip()
    {
        frame->Show();
        ASSERT_TRUE(Eventually([&] { return TipOnScreen(); })) << "no recovery tip";
    }

    mutable sim::Device device;
    std::unique_ptr<sim::HidTestbed> bed;
    CSilentServer server;
    CWatchedTrayIcon* tray = nullptr;
    MainFrame* frame = nullptr;
};

TEST_F(RecoveryTest, TheTipsTextStandsOutFromItsBackground)
{
    ShowAndWaitForTheTip();
    // The tip with a strip of what lies left of it.
    constexpr int kStrip = 10;
    const wxRect tip = Tip()->GetScreenRect();
    const std::string path = std::string(QV_SCREENSHOT_DIR) + "/recovery-tip.png";
    wxFileName::Mkdir(QV_SCREENSHOT_DIR, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const std::string grab = wxString::Format("import -window root -crop %dx%d+%d+%d '%s'", tip.width + kStrip,
                                              tip.height, tip.x - kStrip, tip.y, path)
                                 .utf8_string();
    wxImage image;
    wxColour fill;
    // Drawn: one colour, not the one beside it, fills most of the tip.
    auto drawn = [&] {
        Tip()->Update();
        if (!RunShell(grab) || !image.LoadFile(path, wxBITMAP_TYPE_PNG) || image.GetWidth() <= kStrip)
            return false;
        std::map<unsigned long, size_t> counts;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = kStrip; x < image.GetWidth(); ++x)
                ++counts[wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)).GetRGB()];
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        fill.SetRGB(most->first);
        const int mid = image.GetHeight() / 2;
        const wxColour beside(image.GetRed(kStrip / 2, mid), image.GetGreen(kStrip / 2, mid),
                              image.GetBlue(kStrip / 2, mid));
        return fill != beside && most->second * 2 > size_t(image.GetWidth() - kStrip) * image.GetHeight();
    };
    // Grabs now and then, so the toolkit has the time to draw in between;
    // once seen drawn it stays so, however soon the wait asks again.
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    bool seen = false;
    ASSERT_TRUE(Eventually([&] {
        const auto now = std::chrono::steady_clock::now();
        if (seen || now - last < std::chrono::milliseconds(250))
            return seen;
        last = now;
        seen = drawn();
        return seen;
    })) << "the tip never showed, see " << path;
    // The message: the lowest third, below the icon, clear of the edge and
    // its round corners.
    constexpr int kInset = 8;
    const double fillLuminance = 0.299 * fill.Red() + 0.587 * fill.Green() + 0.114 * fill.Blue();
    double contrast = 0;
    for (int y = image.GetHeight() * 2 / 3; y < image.GetHeight() - kInset; ++y)
        for (int x = kStrip + kInset; x < image.GetWidth() - kInset; ++x)
            contrast = std::max(contrast, std::fabs(Luminance(image, x, y) - fillLuminance));
    EXPECT_GE(contrast, kReadableContrast) << "fill " << fill.GetAsString(wxC2S_HTML_SYNTAX) << ", see " << path;
}

TEST_F(RecoveryTest, TheFirstClickOnCheckForUpdatesStartsTheCheck)
{
    ShowAndWaitForTheTip();
    ASSERT_EQ(DeviceFrames(sim::kChInterface, kVersion), 0u);
    ClickAt(UpdatesButton()->GetScreenRect().GetPosition() + UpdatesButton()->GetSize() / 2, 1);
    EXPECT_TRUE(Eventually([&] { return DeviceFrames(sim::kChInterface, kVersion) > 0; })) << "no probe";
    EXPECT_TRUE(Eventually([&] { return !TipOnScreen(); })) << "the tip goes with the click";
}

TEST_F(RecoveryTest, ARightClickOnTheTrayIconOpensTheMenuWhileTheTipShows)
{
    ShowAndWaitForTheTip();
    ASSERT_TRUE(Eventually([] { return !TrayIconSocket().empty(); })) << "icon not embedded";
    ASSERT_TRUE(RunShell("eval $(xdotool getwindowgeometry --shell " + TrayIconSocket() +
                    ") && xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3"));
    EXPECT_TRUE(Eventually([&] { return tray->closer.shown; })) << "no menu";
}

// A poll runs when the check starts and completes during it: the window
// stays disabled, under the busy cursor, until the check's answer shows.
TEST_F(RecoveryTest, APollCompletingDuringTheCheckLeavesTheWindowDisabled)
{
    ShowAndWaitForTheTip();
    device.HoldNextReply(sim::kChDevice, kSerialNumber);
    ASSERT_TRUE(Eventually([&] { return device.Held(); }));
    tray->StartUpdateCheck();
    ASSERT_FALSE(frame->IsEnabled());

    device.ReleaseHeld();
    // Quiet point: the poll's completion has re-armed its timer, and the
    // check waits on the server, which says nothing until it is closed.
    ASSERT_TRUE(Eventually([&] { return frame->PollTimer()->IsRunning() && server.Connected(); }));
    EXPECT_FALSE(frame->IsEnabled());
    EXPECT_TRUE(wxIsBusy());
    EXPECT_TRUE(tray->UpdateCheckTask().IsInFlight());

    server.Close();
    ASSERT_TRUE(Eventually([&] { return CheckAnswered(); }));
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_FALSE(wxIsBusy());
}

} // namespace
