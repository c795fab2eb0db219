/*
 * Checks CHtmlDialog on its own, without an owner: its fixed styles and sizer settings, how each
 * SetHtml refits the dialog to the page and caps it at the display's work area, which links reach
 * the browser, and how OK and Cancel end modeless and modal dialogs. It also checks that a page
 * loads no image except from the in-memory file system: a loopback listener counts connection
 * attempts, and a temporary folder holds images that a lax loader could pick up. The fixture
 * creates one dialog per test, and TearDown destroys whatever m_dialog still points at, then waits
 * for every top-level window to be gone.
 */
#include "GuiTestHelpers.h"
#include "HtmlDialog.h"
#include "LocalHtmlWindow.h"

#include "EventLoopHelpers.h"
#include "RecordingBrowser.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/fs_mem.h>
#include <wx/html/htmlwin.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class HtmlDialogTest : public ::testing::Test {
protected:
    // The dialog is parentless and hidden; tests that destroy it themselves set m_dialog to null
    // so TearDown does not destroy it a second time.
    void SetUp() override { m_dialog = new CHtmlDialog(nullptr, "Message", wxSize(400, 300)); }
    void TearDown() override
    {
        if (m_dialog)
            m_dialog->Destroy();
        EXPECT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));
    }

    // The cast relies on the dialog's page being a CLocalHtmlWindow, which this file needs for
    // OnLinkClicked and GetOpenedPage.
    CLocalHtmlWindow* Html() const { return static_cast<CLocalHtmlWindow*>(m_dialog->HtmlWindow()); }
    // Height of the laid-out page itself, independent of the window's size, so it can be compared
    // with the display's height.
    int PageHeight() const { return Html()->GetInternalRepresentation()->GetHeight(); }
    // Calls the link handler directly and skips mouse hit-testing, so any href can be tried
    // without laying out a clickable link.
    void ClickLink(const wxString& href) { Html()->OnLinkClicked(wxHtmlLinkInfo(href)); }

    CHtmlDialog* m_dialog = nullptr;
};

// The user still drags a selection over the page when its owner replaces
// the dialog (an update page arriving, say).
TEST_F(HtmlDialogTest, ADialogDestroyedWhilePageHoldsTheMouseLetsGoOfIt)
{
    m_dialog->SetHtml("<p>Connecting</p>");
    m_dialog->Show();
    wxHtmlWindow* html = m_dialog->HtmlWindow();
    // Grabbing the mouse stands for a selection drag in progress.
    html->CaptureMouse();
    ASSERT_EQ(wxWindow::GetCapture(), html);
    m_dialog->Destroy();
    m_dialog = nullptr;
    // Destroy must release the capture at once rather than at deferred deletion, or the capture
    // would stay on a window about to be freed.
    EXPECT_EQ(wxWindow::GetCapture(), nullptr);
    ASSERT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));

    // The next dialog's own drag: its release must not reach the deleted page.
    auto* next = new CHtmlDialog(nullptr, "Message", wxSize(400, 300));
    next->SetHtml("<p>Answer</p>");
    next->Show();
    next->HtmlWindow()->CaptureMouse();
    next->HtmlWindow()->ReleaseMouse();
    EXPECT_EQ(wxWindow::GetCapture(), nullptr);
    next->Destroy();
}

TEST_F(HtmlDialogTest, WindowSettings)
{
    EXPECT_EQ(m_dialog->GetParent(), nullptr);
    EXPECT_EQ(m_dialog->GetTitle(), "Message");
    EXPECT_TRUE(m_dialog->HasFlag(wxCAPTION) && m_dialog->HasFlag(wxCLOSE_BOX) && m_dialog->HasFlag(wxRESIZE_BORDER));
    // wxWS_EX_BLOCK_EVENTS stops the dialog's command events from travelling on to a parent.
    EXPECT_TRUE(m_dialog->HasExtraStyle(wxWS_EX_BLOCK_EVENTS));
    EXPECT_EQ(m_dialog->GetBackgroundColour(), *wxWHITE);
    EXPECT_FALSE(m_dialog->IsShown());

    wxHtmlWindow* html = m_dialog->HtmlWindow();
    EXPECT_EQ(html->GetId(), CHtmlDialog::ID_HTML_WINDOW);
    EXPECT_EQ(html->GetName(), "htmlWindow");
    EXPECT_TRUE(html->HasFlag(wxHW_SCROLLBAR_NEVER));
    EXPECT_EQ(html->GetMinSize(), wxSize(200, 100));
    const wxSizerItem* item = m_dialog->GetSizer()->GetItem(html);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetProportion(), 1);
    EXPECT_EQ(item->GetFlag(), wxEXPAND | wxALL);
    EXPECT_EQ(item->GetBorder(), 5);

    wxButton* ok = m_dialog->OkButton();
    wxButton* cancel = m_dialog->CancelButton();
    EXPECT_EQ(ok->GetId(), wxID_OK);
    EXPECT_EQ(ok->GetLabel(), "OK");
    EXPECT_EQ(ok->GetName(), "button");
    EXPECT_EQ(m_dialog->GetDefaultItem(), ok);
    EXPECT_EQ(cancel->GetId(), wxID_CANCEL);
    EXPECT_EQ(cancel->GetLabel(), "Cancel");
    EXPECT_FALSE(cancel->IsShown());
    m_dialog->SetHtml("<p>text</p>");
    m_dialog->Show();
    EXPECT_TRUE(RunEventLoopUntil([&] { return m_dialog->IsShownOnScreen(); }));
    EXPECT_FALSE(cancel->IsShown()) << "stays hidden unless an owner shows it";

    // The class must be registered with wxWidgets' class info to be created by name.
    wxObject* byName = wxCreateDynamicObject("CHtmlDialog");
    EXPECT_NE(dynamic_cast<CHtmlDialog*>(byName), nullptr);
    delete byName;
}

TEST_F(HtmlDialogTest, EmptyPageIsFourHundredFiftyWideAndAsHighAsItsBorders)
{
    m_dialog->Move(30, 40);
    m_dialog->SetHtml(wxEmptyString);
    // The test expects an empty page to measure 2 * 5 pixels high while the page still asks for a
    // width of 450.
    EXPECT_EQ(PageHeight(), 2 * 5);
    EXPECT_EQ(Html()->GetMinSize(), wxSize(450, 2 * 5));
    // A minimum size equal to the size means the dialog is fitted exactly and cannot be shrunk
    // below its page; refitting leaves the position where Move put it.
    EXPECT_EQ(m_dialog->GetMinSize(), m_dialog->GetSize());
    EXPECT_EQ(m_dialog->GetSize(), m_dialog->GetSizer()->ComputeFittingWindowSize(m_dialog));
    EXPECT_EQ(m_dialog->GetPosition(), wxPoint(30, 40));
}

TEST_F(HtmlDialogTest, EveryPageResizesTheDialogAgain)
{
    m_dialog->SetHtml("<p>one</p><p>two</p><p>three</p><p>four</p>");
    const wxSize tall = m_dialog->GetSize();
    m_dialog->SetHtml("<p>one</p>");
    // A shorter page shrinks the dialog too, so the size is worked out again on each page and not
    // only ever grown.
    EXPECT_LT(m_dialog->GetSize().y, tall.y);
    EXPECT_EQ(Html()->GetMinSize(), wxSize(450, PageHeight()));
    EXPECT_EQ(m_dialog->GetMinSize(), m_dialog->GetSize());
}

TEST_F(HtmlDialogTest, PageTallerThanTheDisplayIsCappedAndScrollsThenAShortOneFitsAgain)
{
    wxString page;
    for (int i = 0; i < 200; ++i)
        page << "<p>line " << i << "</p>";
    // At y = 0 the dialog starts at the top of the display, so only the height cap decides whether
    // it fits.
    m_dialog->Move(30, 0);
    m_dialog->SetHtml(page);
    m_dialog->Show();
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_dialog->IsShownOnScreen(); }));
    const wxRect area = wxDisplay(m_dialog).GetClientArea();
    EXPECT_GT(PageHeight(), area.height);
    EXPECT_LE(m_dialog->GetSize().y, area.height);
    EXPECT_EQ(m_dialog->GetPosition(), wxPoint(30, 0));
    // For a page taller than the work area the never-scroll flag is dropped, so the capped window
    // scrolls instead of cutting off text.
    EXPECT_FALSE(Html()->HasFlag(wxHW_SCROLLBAR_NEVER));
    EXPECT_GT(Html()->GetVirtualSize().y, Html()->GetClientSize().y) << "the rest of the page is a scroll away";
    const wxRect ok = m_dialog->OkButton()->GetRect();
    EXPECT_LE(ok.GetBottom(), m_dialog->GetClientSize().y) << "OK stays inside the dialog";

    // A short page brings the flag back and refits to the page's height without moving the dialog.
    m_dialog->SetHtml("<p>short</p>");
    EXPECT_TRUE(Html()->HasFlag(wxHW_SCROLLBAR_NEVER));
    EXPECT_EQ(Html()->GetMinSize(), wxSize(450, PageHeight()));
    EXPECT_EQ(m_dialog->GetPosition(), wxPoint(30, 0));
}

// A word without a blank cannot wrap: the page widens to it while the work
// area has room, and past that the dialog is capped and the page scrolls.
TEST_F(HtmlDialogTest, PageWiderThanAskedForIsNeverCutAtTheRight)
{
    const wxString wide(40, 'W');
    const wxString wider(400, 'W');
    const struct {
        const char* what;
        wxString page;
        bool scrolls;
    } cases[] = {
        {"table cell", "<table><tr><td>Label</td><td><b>" + wide + "</b></td></tr></table>", false},
        {"paragraph", "<p>" + wide + "</p>", false},
        {"wider than the display", "<p><font size=7>" + wider + "</font></p>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_dialog->Move(0, 0);
        m_dialog->SetHtml(c.page);
        m_dialog->Show();
        ASSERT_TRUE(RunEventLoopUntil([&] { return m_dialog->IsShownOnScreen(); }));
        const wxRect area = wxDisplay(m_dialog).GetClientArea();
        EXPECT_TRUE(area.Contains(m_dialog->GetRect())) << "the dialog leaves the work area";
        // Every case is wider than kPageWidth: 40 W's in a bold table cell or a paragraph, or 400
        // at font size 7.
        EXPECT_GT(Html()->GetInternalRepresentation()->GetWidth(), CHtmlDialog::kPageWidth);
        EXPECT_EQ(Html()->HasFlag(wxHW_SCROLLBAR_NEVER), !c.scrolls);
        // Only the last case outgrows the display, so only there does the virtual width exceed the
        // client width; in the others the whole page fits the client area.
        if (c.scrolls)
            EXPECT_GT(Html()->GetVirtualSize().x, Html()->GetClientSize().x) << "the rest is a scroll away";
        else
            EXPECT_LE(Html()->GetInternalRepresentation()->GetWidth(), Html()->GetClientSize().x);
        EXPECT_LE(m_dialog->OkButton()->GetRect().GetBottom(), m_dialog->GetClientSize().y);
    }
    // Afterwards a short page narrows back to kPageWidth.
    m_dialog->SetHtml("<p>short</p>");
    EXPECT_TRUE(Html()->HasFlag(wxHW_SCROLLBAR_NEVER));
    EXPECT_EQ(Html()->GetMinSize(), wxSize(CHtmlDialog::kPageWidth, PageHeight()));
}

TEST_F(HtmlDialogTest, OnlyHttpAndHttpsLinksReachTheBrowserAndThePageStays)
{
    const wxString page = "<p>a page</p>";
    m_dialog->SetHtml(page);
    const wxString text = Html()->ToText();
    const struct {
        const char* href;
        bool opens;
    } cases[] = {
        {"http://www.example.com/a", true}, {"https://www.example.com/b", true}, {"HTTPS://www.example.com/", false},
        {"Http://www.example.com/", false}, {"mailto:someone@example.com", false}, {"relative.html", false},
        {"file:///etc/passwd", false},      {"/etc/passwd", false},              {"appevt:fwupdate", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        // A fresh recorder for each case, so its opened list holds only what that one click
        // produced.
        CRecordingBrowser browser;
        ClickLink(c.href);
        EXPECT_EQ(browser.opened, c.opens ? std::vector<wxString>{c.href} : std::vector<wxString>{});
        // No link, opened or not, moves the page itself: no page is loaded and the text stays the
        // same.
        EXPECT_EQ(Html()->GetOpenedPage(), "");
        EXPECT_EQ(Html()->ToText(), text);
    }
}

TEST_F(HtmlDialogTest, OwnerLinkHandlerComesFirstAndWhatItSkipsFollowsTheRule)
{
    m_dialog->SetHtml("<p>a page</p>");
    std::vector<wxString> seen;
    bool skip = false;
    m_dialog->Bind(
        wxEVT_HTML_LINK_CLICKED,
        [&](wxHtmlLinkEvent& event) {
            seen.push_back(event.GetLinkInfo().GetHref());
            // Skip(false) claims the click, so the dialog's own rule never sees it; Skip(true)
            // passes it on, and that https link is opened.
            event.Skip(skip);
        },
        CHtmlDialog::ID_HTML_WINDOW);
    CRecordingBrowser browser;
    ClickLink("https://www.example.com/claimed");
    skip = true;
    ClickLink("https://www.example.com/passed");
    EXPECT_EQ(seen, std::vector<wxString>({"https://www.example.com/claimed", "https://www.example.com/passed"}));
    EXPECT_EQ(browser.opened, std::vector<wxString>({"https://www.example.com/passed"}));
}

TEST_F(HtmlDialogTest, RealClickOnAMailtoLinkDoesNothing)
{
    m_dialog->SetHtml("<a href='mailto:someone@example.com'><font size=7>MAIL MAIL MAIL</font></a>");
    m_dialog->Move(100, 100);
    m_dialog->Show();
    ASSERT_TRUE(RunEventLoopUntil([&] { return m_dialog->IsShownOnScreen(); }));
    std::vector<wxString> links;
    m_dialog->Bind(
        wxEVT_HTML_LINK_CLICKED,
        [&](wxHtmlLinkEvent& event) {
            links.push_back(event.GetLinkInfo().GetHref());
            // Skipped so that the default handling still runs after recording; the check is that
            // it opens nothing for mailto.
            event.Skip();
        },
        CHtmlDialog::ID_HTML_WINDOW);
    CRecordingBrowser browser;
    const wxString text = Html()->ToText();
    wxUIActionSimulator input;
    // The client point (20, 15) lies over the large-font link text near the page's top-left.
    input.MouseMove(Html()->ClientToScreen(wxPoint(20, 15)));
    input.MouseClick();
    EXPECT_TRUE(RunEventLoopUntil([&] { return !links.empty(); }));
    EXPECT_EQ(links, std::vector<wxString>({"mailto:someone@example.com"}));
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_EQ(Html()->GetOpenedPage(), "");
    EXPECT_EQ(Html()->ToText(), text);
}

TEST_F(HtmlDialogTest, OkAndCancelDestroyAModelessDialogAndEndAModalOne)
{
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    // Without a modal loop OK schedules the dialog for deferred destruction, so the pointer is
    // nulled and the fixture does not destroy it again.
    m_dialog->OnOK(ok);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(m_dialog));
    m_dialog = nullptr;
    ASSERT_TRUE(RunEventLoopUntil([] { return wxTopLevelWindows.empty(); }));

    for (int id : {wxID_OK, wxID_CANCEL}) {
        SCOPED_TRACE(id);
        auto* dialog = new CHtmlDialog(nullptr, "Modal", wxSize(400, 300));
        dialog->SetHtml("<p>modal</p>");
        // Queued to run once ShowModal's loop is running; the click then ends the loop with the
        // button's id.
        dialog->CallAfter([dialog, id] {
            wxCommandEvent click(wxEVT_BUTTON, id);
            click.SetEventObject(dialog->FindWindow(id));
            dialog->FindWindow(id)->GetEventHandler()->ProcessEvent(click);
        });
        EXPECT_EQ(dialog->ShowModal(), id);
        // A modal dialog is only ended, not destroyed, so the code that made it still owns it and
        // destroys it here.
        EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(dialog));
        dialog->Destroy();
    }
}

// A TCP listener on loopback that counts the connections it is offered.
class CListener {
public:
    CListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname then
        // reads back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 8);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Answers at once, so a fetch would not stall the test.
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                // The 20 ms poll timeout lets the thread notice m_stop soon after the destructor
                // sets it.
                if (poll(&p, 1, 20) <= 0)
                    continue;
                const int client = accept(m_fd, nullptr, nullptr);
                if (client < 0)
                    continue;
                // Counted on accept, before any reply, so even a connection that reads nothing is
                // seen.
                ++m_connections;
                const char reply[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                (void)!write(client, reply, sizeof reply - 1);
                close(client);
            }
        });
    }
    ~CListener()
    {
        // Stopping and joining the thread before closing the socket means the thread never polls a
        // closed descriptor.
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    int Port() const { return m_port; }
    int Connections() const { return m_connections; }

private:
    int m_fd;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// Images of a telling size: a page that shows one is at least this high.
constexpr int kProbeHeight = 300;

wxImage ProbeImage()
{
    // A 20 × kProbeHeight image of one colour: any page that shows it is at least 300 pixels high,
    // so PageHeight tells whether it loaded.
    wxImage image(20, kProbeHeight);
    image.SetRGB(wxRect(0, 0, 20, kProbeHeight), 200, 0, 0);
    return image;
}

TEST_F(HtmlDialogTest, PagesFetchNothingFromTheNetworkAndReadNoLocalFile)
{
    wxInitAllImageHandlers();
    // wxFileSystem handlers belong to the whole process; the static flag adds the memory handler
    // only once even if this test runs again in the same process.
    static bool memoryHandler = false;
    if (!memoryHandler) {
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
        memoryHandler = true;
    }
    // The program's own images are the one thing a page may show.
    wxMemoryFSHandler::AddFile("probe.png", ProbeImage(), wxBITMAP_TYPE_PNG);
    m_dialog->SetHtml("<img src='memory:probe.png'>");
    // The control case shows that the height check can see a loaded image, so lower heights below
    // mean the load was refused.
    EXPECT_GE(PageHeight(), kProbeHeight) << "the control case: an image that may load does";
    wxMemoryFSHandler::RemoveFile("probe.png");

    // CreateTempFileName creates a file; it is removed so that a folder with the same unique name
    // can be made in its place.
    const wxString folder = wxFileName::CreateTempFileName("qv-html");
    wxRemoveFile(folder);
    ASSERT_TRUE(wxFileName::Mkdir(folder));
    const wxString local = folder + "/probe.png";
    ASSERT_TRUE(ProbeImage().SaveFile(local, wxBITMAP_TYPE_PNG));
    // Named so that an unescaped address would open it from the working folder.
    ASSERT_TRUE(ProbeImage().SaveFile(folder + "/memory:local.png", wxBITMAP_TYPE_PNG));
    const wxString previous = wxGetCwd();
    // The temporary folder becomes the working folder, so relative sources such as probe.png would
    // find the saved image.
    ASSERT_TRUE(wxSetWorkingDirectory(folder));

    CListener listener;
    const wxString host = wxString::Format("127.0.0.1:%d", listener.Port());
    const wxString sources[] = {
        "http://" + host + "/image.png", "https://" + host + "/image.png", "ftp://" + host + "/image.png",
        "file://" + local,               local,                            "probe.png",
        "memory%3Alocal.png",
    };
    // Network schemes, an absolute file URL and path, a bare relative name and an escaped memory:
    // name must each leave the page below the probe height.
    for (const wxString& src : sources) {
        SCOPED_TRACE(src.utf8_string());
        m_dialog->SetHtml("<img src='" + src + "'>");
        EXPECT_LT(PageHeight(), kProbeHeight);
    }
    m_dialog->SetHtml("<body background='http://" + host + "/back.png'><p>text</p></body>");
    // Gives a background fetch 200 ms to try a connection before the count is read.
    RunEventLoopFor(200);
    EXPECT_EQ(listener.Connections(), 0);

    wxSetWorkingDirectory(previous);
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}

TEST_F(HtmlDialogTest, AFollowedLinkLoadsNothing)
{
    CListener listener;
    m_dialog->SetHtml("<p>page</p>");
    // LoadPage turns the address down at once, and the listener confirms that no connection was
    // attempted.
    EXPECT_FALSE(Html()->LoadPage(wxString::Format("http://127.0.0.1:%d/page.html", listener.Port())));
    RunEventLoopFor(100);
    EXPECT_EQ(listener.Connections(), 0);
}

} // namespace
