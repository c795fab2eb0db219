/*
 * Builds the main window and keeps it sized. CreateControls lays out a header, a USB box holding
 * the WiFi pane, and a LAN box, all inside one scrolled panel. FitToPanel sizes the frame to that
 * content, capped at the display's work area, and it runs again whenever the window manager's
 * frame turns out different from the one last fitted. Flows that run long mark themselves with
 * Hold and unmark with Release, and the window becomes usable again only when every holder is
 * released. Shutdown stops and deletes the three timers before the frame destroys itself, and the
 * destructor also frees the discovery socket and the configuration store.
 */
#include "MainFrame.h"

#include "AppInfo.h"
#include "HtmlDialog.h"
#include "QV734WiFiApp.h"
#include "RecoveryTip.h"
#include "ScrolledPanel.h"
#include "TrayIcon.h"
#include "platform/Browser.h"
#include "platform/ConfigStore.h"
#include "platform/FrameExtents.h"
#include "resources/Resources.h"

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/socket.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>

namespace {

// Wrap width in pixels for the header and the boxes' explanatory texts, so their best size is the
// wrapped height.
constexpr int kTextWrap = 525;
// Narrower than kTextWrap, because the service note shares its row with a bitmap and the Help
// button.
constexpr int kServiceTextWrap = 420;
// Value labels start out empty; this width keeps their grid column from collapsing before a device
// is shown.
constexpr int kValueMinWidth = 140;
constexpr const char* kConfigStoreName = "QV-734wifi";

// Labels are centred vertically in their cell. The label is returned so a caller can keep one as a
// value field, as done for the IP address.
wxStaticText* AddLabel(wxWindow* parent, wxSizer* sizer, const wxString& text)
{
    auto* label = new wxStaticText(parent, wxID_STATIC, text);
    sizer->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return label;
}

// Wraps the text before adding it, so the sizer measures the wrapped height. The flags only choose
// which sides get the 5 pixel border.
wxStaticText* AddWrappedText(wxWindow* parent, wxSizer* sizer, const wxString& text, int flags)
{
    auto* label = new wxStaticText(parent, wxID_STATIC, text);
    label->Wrap(kTextWrap);
    sizer->Add(label, 0, wxEXPAND | flags, 5);
    return label;
}

// Buttons stretch to their grid cell, so buttons in one column share a width.
wxButton* AddGridButton(wxWindow* parent, wxSizer* sizer, int id, const wxString& text, bool enabled = true)
{
    auto* button = new wxButton(parent, id, text);
    button->Enable(enabled);
    sizer->Add(button, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return button;
}

// Fills an otherwise empty cell of a three-column grid, so that the next control starts the
// following row instead of taking this row's last cell.
void AddSpacer(wxSizer* sizer)
{
    sizer->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

} // namespace

// All three timers send their events to this frame, so the event table tells them apart only by
// their IDs.
wxIMPLEMENT_CLASS(MainFrame, wxFrame);

wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_CLOSE(MainFrame::OnClose)
    EVT_COLLAPSIBLEPANE_CHANGED(MainFrame::ID_WIFI_PANE, MainFrame::OnPaneChanged)
    EVT_CHECKBOX(MainFrame::ID_SHOW_PASSWORD, MainFrame::OnShowPassword)
    EVT_BUTTON(MainFrame::ID_SCAN, MainFrame::OnScanForNetworks)
    EVT_BUTTON(MainFrame::ID_CONNECT, MainFrame::OnConnectToNetwork)
    EVT_BUTTON(MainFrame::ID_DETAILS, MainFrame::OnShowDeviceDetails)
    EVT_BUTTON(MainFrame::ID_UPDATES, MainFrame::OnCheckForUpdates)
    EVT_LISTBOX(MainFrame::ID_DEVICE_LIST, MainFrame::OnDeviceListSelect)
    EVT_LISTBOX_DCLICK(MainFrame::ID_DEVICE_LIST, MainFrame::OnDeviceListDClick)
    EVT_BUTTON(MainFrame::ID_REFRESH, MainFrame::OnRefreshDeviceList)
    EVT_BUTTON(MainFrame::ID_IDENTIFY, MainFrame::OnIdentifyDevice)
    EVT_BUTTON(MainFrame::ID_WEB_APP, MainFrame::OnOpenWebApp)
    EVT_BUTTON(MainFrame::ID_HELP, MainFrame::OnHelp)
    EVT_BUTTON(MainFrame::ID_WIFI_TESTS, MainFrame::OnWiFiTests)
    EVT_TIMER(MainFrame::ID_POLL_TIMER, MainFrame::OnPollTimer)
    EVT_TIMER(MainFrame::ID_BACKGROUND_POLL_TIMER, MainFrame::OnBackgroundPollTimer)
    EVT_TIMER(MainFrame::ID_SCAN_REPEAT_TIMER, MainFrame::OnScanRepeatTimer)
    EVT_SOCKET(MainFrame::ID_SOCKET, MainFrame::OnSocketEvent)
    EVT_SHOW(MainFrame::OnShow)
wxEND_EVENT_TABLE()

MainFrame::MainFrame(const wxString& title, const wxSize& size)
{
    // Init nulls every pointer first, so the null checks in the destructor, StopAndDelete and the
    // timer starts hold from the start.
    Init();
    Create(title, size);
}

MainFrame::~MainFrame()
{
    // Each hold that began a busy cursor ends one nesting level of it; wxIsBusy keeps this from
    // ending more levels than are open.
    for (auto& hold : m_holds)
        if (hold.busyCursor && wxIsBusy())
            wxEndBusyCursor();
    StopAndDelete(m_scanRepeatTimer);
    StopAndDelete(m_pollTimer);
    StopAndDelete(m_backgroundPollTimer);
    // The socket goes through wxSocketBase::Destroy rather than delete.
    if (m_discoverySocket)
        m_discoverySocket->Destroy();
    delete m_config; // writes the store out
}

void MainFrame::Init()
{
    m_panel = nullptr;
    m_topSizer = nullptr;
    m_serialLabel = nullptr;
    m_detailsButton = nullptr;
    m_ipAddressLabel = nullptr;
    m_wifiNetworkLabel = nullptr;
    m_updateRowSizer = nullptr;
    m_updatesButton = nullptr;
    m_wifiPane = nullptr;
    m_wifiGridSizer = nullptr;
    m_networkCombo = nullptr;
    m_scanButton = nullptr;
    m_passwordField = nullptr;
    m_connectButton = nullptr;
    m_showPasswordCheck = nullptr;
    m_wifiTestsButton = nullptr;
    m_networkStatusLabel = nullptr;
    m_deviceList = nullptr;
    m_refreshButton = nullptr;
    m_identifyButton = nullptr;
    m_webAppButton = nullptr;
    m_pollTimer = nullptr;
    m_backgroundPollTimer = nullptr;
    m_scanRepeatTimer = nullptr;
    m_discoverySocket = nullptr;
    m_closing = false;
    m_trayIcon = nullptr;
    m_identifyFailureBox = nullptr;
    m_helpDialog = nullptr;
    m_infoDialog = nullptr;
    m_ipSeen = false;
    m_config = nullptr;
    m_recoveryTipShown = false;
    m_recoveryTip = nullptr;
    // Starts true, so a refresh may scan before the first poll has tested the network.
    m_networkAlive = true;
    m_deviceChosen = false;
    m_listFullDrops = 0;
    m_listedAddressDrops = 0;
    // An empty size that real decorations do not match until a fit has recorded them.
    m_fittedDecorations = wxSize();
}

bool MainFrame::Create(const wxString& title, const wxSize& size)
{
    wxFrame::Create(nullptr, ID_FRAME, title, wxDefaultPosition, size,
                    wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER, "frame");
    // Handlers are registered before CreateControls loads any bitmap or icon.
    wxInitAllImageHandlers();
    CreateControls();
    Centre();
    // Deleted in the destructor, which writes the store out.
    m_config = CreateConfigStore(kConfigStoreName);
    m_pollTask.SetOwner(this);
    m_pollTask.SetRunner(&wxGetApp().TaskRunner());
    m_pollTask.SetMode(CDevicePollTask::EModePoll);
    m_scanTask.SetOwner(this);
    m_scanTask.SetRunner(&wxGetApp().TaskRunner());
    // Created after the tasks. They stay owned through these pointers until StopAndDelete, and Arm
    // and Start do nothing once those pointers are null.
    m_pollTimer = new wxTimer(this, ID_POLL_TIMER);
    m_scanRepeatTimer = new wxTimer(this, ID_SCAN_REPEAT_TIMER);
    m_backgroundPollTimer = new wxTimer(this, ID_BACKGROUND_POLL_TIMER);
    // Refits whenever the toolkit reports new frame extents; see OnFrameExtentsChanged.
    WhenFrameExtentsChange(this, [this] { OnFrameExtentsChanged(); });
    // The first fit and centring use the pane's collapsed size.
    FitToPanel();
    Centre();
    // Centred for the collapsed pane, the window then grows right and down.
    m_wifiPane->Expand();
    // The second fit keeps the centred position unless the grown window would cross the work
    // area's right or bottom edge.
    FitToPanel();
    return true;
}

void MainFrame::FitToPanel()
{
    // A static box on this toolkit asks for room for its children where they
    // now stand: laid out at their smallest first, the boxes report their own
    // minimum, and the window does not grow with every fit.
    m_topSizer->SetDimension(wxPoint(0, 0), wxSize(0, 0));
    // Without this, the children's cached best sizes from the previous layout would be used again.
    for (wxWindow* child : m_panel->GetChildren())
        child->InvalidateBestSize();
    // Sets the panel's virtual size, so the panel scrolls when the frame ends up smaller than its
    // contents.
    m_panel->FitInside();
    // The contents' own size: the panel's current size may already be the frame's.
    const wxSize contents = m_panel->GetSizer()->GetMinSize();
    // On a display smaller than that the window takes the work area and the
    // panel scrolls, so that every control stays within reach.
    const int display = wxDisplay::GetFromWindow(this);
    // GetFromWindow returns wxNOT_FOUND for a window that lies on no display; the first display is
    // used then.
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : unsigned(display)).GetClientArea();
    // The margin pads each direction of the contents. Example: contents of 600x700 in a 1920x1040
    // area give 650x750; with an area 600 high, the height becomes 600.
    wxRect rect(GetPosition(), wxSize(std::min(contents.x + kFitMargin, area.width),
                                      std::min(contents.y + kFitMargin, area.height)));
    // Clamps the window into the area. Example: area x 0 and width 1920, window x 1500 and width
    // 650 gives min(1500, 1270) = 1270. The max keeps the left edge inside when the window is as
    // wide as the area.
    rect.x = std::max(area.x, std::min(rect.x, area.GetRight() + 1 - rect.width));
    rect.y = std::max(area.y, std::min(rect.y, area.GetBottom() + 1 - rect.height));
    // The size asked for is the whole window, the window manager's frame
    // included, as far as the toolkit knows that frame yet.
    m_fittedDecorations = GetSize() - GetClientSize();
    SetSize(rect);
}

void MainFrame::OnFrameExtentsChanged()
{
    // The toolkit learns the window manager's frame only once the window is
    // mapped, and may then grow the window by it: fit again, frame included,
    // once the toolkit has applied what it learnt.
    if (GetSize() - GetClientSize() == m_fittedDecorations)
        return;
    // Deferred so the toolkit has applied the new extents first. The m_closing check keeps a frame
    // that is shutting down from refitting.
    CallAfter([this] {
        if (!m_closing)
            FitToPanel();
    });
}

void MainFrame::CreateControls()
{
    // The initial 100x100 is only a start, since FitToPanel sizes the frame from the sizer's
    // minimum.
    m_panel = new CScrolledPanel(this, ID_PANEL, wxDefaultPosition, wxSize(100, 100),
                                 wxHSCROLL | wxVSCROLL | wxTAB_TRAVERSAL, "panel");
    // A wheel notch scrolls a few steps: a step of one line of text.
    const int line = m_panel->GetCharHeight();
    m_panel->SetScrollRate(line, line);
    m_topSizer = new wxBoxSizer(wxVERTICAL);
    m_panel->SetSizer(m_topSizer);

    CreateHeader(m_topSizer);
    CreateUsbBox(m_topSizer);
    CreateLanBox(m_topSizer);

    m_panel->FitInside();
    // The USB device buttons stay disabled until a device is shown.
    EnableDeviceControls(false);
    SetTitle(GetTitle() + " V" + kProgramVersion);
    SetIcon(ResourceIcon(kIconResource));
    // Created after the LAN box, whose list and buttons the discovery replies fill.
    CreateDiscoverySocket();
}

void MainFrame::CreateHeader(wxBoxSizer* topSizer)
{
    auto* header = new wxStaticText(m_panel, wxID_STATIC,
                                    _("This utility configures your QV-734wifi device and keeps it up to date."),
                                    wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    header->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString));
    header->Wrap(kTextWrap);
    // No bottom border here, because the row below adds its own border on all sides.
    topSizer->Add(header, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    topSizer->Add(row, 0, wxEXPAND | wxALL, 5);
    row->Add(new wxStaticBitmap(m_panel, wxID_STATIC, ResourceBitmap("SERVICE")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    auto* note = new wxStaticText(m_panel, wxID_STATIC,
                                  _("For OFFLINE Service functionality without a Cloud connection, use the QV-734 PC "
                                    "Application (Windows only)."));
    note->Wrap(kServiceTextWrap);
    row->Add(note, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxButton(m_panel, ID_HELP, _("Help")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 15);
}

void MainFrame::CreateUsbBox(wxBoxSizer* topSizer)
{
    // Controls inside a box are parented to its static box rather than to the panel.
    auto* boxSizer = new wxStaticBoxSizer(wxVERTICAL, m_panel, _("USB connection"));
    wxWindow* box = boxSizer->GetStaticBox();
    topSizer->Add(boxSizer, 0, wxEXPAND | wxALL, 5);
    AddWrappedText(box, boxSizer,
                   _("This section shows the information of a QV-734wifi device if it has been connected to a USB "
                     "port. Note that the utility will not be able to access the device while the QV-734 PC "
                     "Application is also connected to the device on USB."),
                   wxALL);

    // Three columns: label, value, then a button or spacer. Only the value column grows.
    auto* grid = new wxFlexGridSizer(3, 0, 0);
    grid->AddGrowableCol(1);
    boxSizer->Add(grid, 1, wxEXPAND | wxALL, 5);
    AddLabel(box, grid, _("Serial Number"));
    m_serialLabel = new wxStaticText(box, wxID_STATIC, wxEmptyString);
    m_serialLabel->SetMinSize(wxSize(kValueMinWidth, -1));
    grid->Add(m_serialLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_detailsButton = AddGridButton(box, grid, ID_DETAILS, _("Show device details"));
    AddLabel(box, grid, _("IP Address"));
    m_ipAddressLabel = AddLabel(box, grid, wxEmptyString);
    AddSpacer(grid);
    AddLabel(box, grid, _("WiFi network"));
    // A network name can be far wider than any window (32 bytes shown as
    // escapes): the label takes the column's width and cuts the name there,
    // so the name never widens the window.
    m_wifiNetworkLabel = new wxStaticText(box, wxID_STATIC, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                          wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    m_wifiNetworkLabel->SetMinSize(wxSize(kValueMinWidth, -1));
    // wxEXPAND together with wxST_NO_AUTORESIZE gives the label exactly the column's width, so the
    // ellipsis falls at the column's edge.
    grid->Add(m_wifiNetworkLabel, 0, wxEXPAND | wxALIGN_BOTTOM | wxALL, 5);
    AddSpacer(grid);

    // Two growable columns that share the row's extra width equally.
    m_updateRowSizer = new wxFlexGridSizer(2, 0, 0);
    m_updateRowSizer->AddGrowableCol(0);
    m_updateRowSizer->AddGrowableCol(1);
    boxSizer->Add(m_updateRowSizer, 0, wxEXPAND | wxALL, 5);
    m_updatesButton = AddGridButton(box, m_updateRowSizer, ID_UPDATES, _("Check for updates"), false);

    CreateWiFiPane(boxSizer);
}

void MainFrame::CreateWiFiPane(wxSizer* boxSizer)
{
    // The cast relies on the caller passing a wxStaticBoxSizer, as CreateUsbBox does.
    wxWindow* box = static_cast<wxStaticBoxSizer*>(boxSizer)->GetStaticBox();
    m_wifiPane = new wxCollapsiblePane(box, ID_WIFI_PANE, _("Configure WiFi"), wxDefaultPosition, wxDefaultSize,
                                       wxCP_DEFAULT_STYLE);
    boxSizer->Add(m_wifiPane, 0, wxEXPAND | wxALL, 5);
    // The pane's controls are parented to its inner window, which is shown and hidden as the pane
    // expands and collapses.
    wxWindow* pane = m_wifiPane->GetPane();
    auto* paneSizer = new wxBoxSizer(wxVERTICAL);
    pane->SetSizer(paneSizer);

    m_wifiGridSizer = new wxFlexGridSizer(3, 0, 0);
    m_wifiGridSizer->AddGrowableRow(1);
    m_wifiGridSizer->AddGrowableCol(1);
    paneSizer->Add(m_wifiGridSizer, 1, wxEXPAND | wxTOP | wxBOTTOM, 5);

    AddLabel(pane, m_wifiGridSizer, _("Select Network"));
    m_networkCombo = new wxComboBox(pane, ID_NETWORK_COMBO, wxEmptyString, wxDefaultPosition, wxSize(150, -1), 0,
                                    nullptr, wxCB_DROPDOWN);
    m_wifiGridSizer->Add(m_networkCombo, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_scanButton = AddGridButton(pane, m_wifiGridSizer, ID_SCAN, _("Scan for networks"), false);

    AddLabel(pane, m_wifiGridSizer, _("Network password"));
    m_passwordField = new wxTextCtrl(pane, ID_PASSWORD, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxTE_PASSWORD);
    // 63 characters is the longest WPA passphrase.
    m_passwordField->SetMaxLength(kPasswordMaxLength);
    m_wifiGridSizer->Add(m_passwordField, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_connectButton = AddGridButton(pane, m_wifiGridSizer, ID_CONNECT, _("Connect to network"), false);

    // Leaves the label column empty, so the check box sits under the password field.
    AddSpacer(m_wifiGridSizer);
    m_showPasswordCheck = new wxCheckBox(pane, ID_SHOW_PASSWORD, _("Show password"));
    m_showPasswordCheck->SetValue(false);
    m_wifiGridSizer->Add(m_showPasswordCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_wifiTestsButton = AddGridButton(pane, m_wifiGridSizer, ID_WIFI_TESTS, _("WiFi tests"), false);
}

void MainFrame::CreateLanBox(wxBoxSizer* topSizer)
{
    auto* boxSizer = new wxStaticBoxSizer(wxVERTICAL, m_panel, _("WiFi connection"));
    wxWindow* box = boxSizer->GetStaticBox();
    // Proportion 1: this box takes any extra height the frame gets.
    topSizer->Add(boxSizer, 1, wxEXPAND | wxALL, 5);
    AddWrappedText(box, boxSizer,
                   _("This section shows all the QV-734wifi devices that are accessible on the network that this "
                     "computer is connected to."),
                   wxALL);
    m_networkStatusLabel = new wxStaticText(box, wxID_STATIC, wxEmptyString);
    boxSizer->Add(m_networkStatusLabel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    boxSizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    // wxFIXED_MINSIZE keeps the list's 100 pixel height as its minimum, whatever its entries ask
    // for.
    m_deviceList = new wxListBox(box, ID_DEVICE_LIST, wxDefaultPosition, wxSize(-1, 100), 0, nullptr, wxLB_SINGLE);
    row->Add(m_deviceList, 1, wxEXPAND | wxFIXED_MINSIZE | wxALL, 5);
    m_refreshButton = new wxButton(box, ID_REFRESH, _("Refresh device list"));
    row->Add(m_refreshButton, 0, wxALL, 5);

    // Two equal columns, so both device buttons get the same width.
    auto* grid = new wxGridSizer(2, 0, 0);
    boxSizer->Add(grid, 1, wxEXPAND | wxALL, 5);
    m_identifyButton = AddGridButton(box, grid, ID_IDENTIFY, _("Identify (beep) device"), false);
    m_identifyButton->SetBitmap(ResourceBitmap("SPEAKER"), wxLEFT);
    m_webAppButton = AddGridButton(box, grid, ID_WEB_APP, _("Open diagnostic web app in browser"), false);
    m_webAppButton->SetBitmap(ResourceBitmap("CLOUD"), wxLEFT);
}

bool MainFrame::Show(bool show)
{
    return wxFrame::Show(show);
}

void MainFrame::EnableDeviceControls(bool enable)
{
    // Covers only the USB box's device buttons; Identify and the web app button are not set here.
    m_detailsButton->Enable(enable);
    m_updatesButton->Enable(enable);
    m_scanButton->Enable(enable);
    m_connectButton->Enable(enable);
    m_wifiTestsButton->Enable(enable);
}

void MainFrame::Hold(EHolder holder, bool busyCursor, bool disableWindow)
{
    // A holder begins at most one busy cursor and at most one disable, however often Hold is
    // called, so one Release undoes it.
    auto& hold = m_holds[holder];
    if (busyCursor && !hold.busyCursor) {
        hold.busyCursor = true;
        wxBeginBusyCursor();
    }
    if (disableWindow && !hold.disabledWindow) {
        hold.disabledWindow = true;
        // A tip that points into a disabled window would point at nothing.
        if (m_recoveryTip)
            m_recoveryTip->Hide();
        Enable(false);
    }
}

void MainFrame::Release(EHolder holder)
{
    // Ends only this holder's own busy cursor, because wx nests busy cursors and each begin needs
    // its own end.
    auto& hold = m_holds[holder];
    if (hold.busyCursor && wxIsBusy())
        wxEndBusyCursor();
    hold.busyCursor = false;
    const bool wasDisabling = hold.disabledWindow;
    hold.disabledWindow = false;
    // Another holder still disabling the window keeps it disabled. Example: with a scan and a
    // connect both holding, releasing the scan leaves the window disabled until the connect
    // releases too.
    for (const auto& other : m_holds)
        if (other.disabledWindow)
            return;
    if (wasDisabling)
        Enable(true);
}

// The pointer is taken by reference so the caller's member is nulled, which later null checks rely
// on.
void MainFrame::StopAndDelete(wxTimer*& timer)
{
    if (!timer)
        return;
    timer->Stop();
    delete timer;
    timer = nullptr;
}

void MainFrame::Shutdown()
{
    // m_closing makes a second call, from the tray icon or from OnClose, do nothing.
    if (m_closing)
        return;
    m_closing = true;
    EndLanScanRound();
    StopAndDelete(m_scanRepeatTimer);
    StopAndDelete(m_pollTimer);
    StopAndDelete(m_backgroundPollTimer);
    // Destroy only queues the frame's deletion, so the frame still exists when Shutdown returns.
    Destroy();
    wxWakeUpIdle(); // the deferred destruction needs an idle time
}

// One-shot: a task completion arms it again for the next poll.
void MainFrame::ArmPollTimer(int milliseconds)
{
    if (!m_closing && m_pollTimer)
        m_pollTimer->StartOnce(milliseconds);
}

void MainFrame::StartBackgroundPollTimer(int milliseconds)
{
    // Repeats at the given period until stopped.
    if (!m_closing && m_backgroundPollTimer)
        m_backgroundPollTimer->Start(milliseconds);
}

void MainFrame::StartScanRepeatTimer(int milliseconds)
{
    if (!m_closing && m_scanRepeatTimer)
        m_scanRepeatTimer->StartOnce(milliseconds);
}

void MainFrame::OnClose(wxCloseEvent&)
{
    // The owned dialogs are destroyed first, so none of them outlives the frame.
    if (m_helpDialog) {
        m_helpDialog->Destroy();
        m_helpDialog = nullptr;
    }
    if (m_infoDialog) {
        m_infoDialog->Destroy();
        m_infoDialog = nullptr;
    }
    // The event is not skipped, so the default handler never destroys the frame; it goes only
    // through the tray icon's exit or Shutdown.
    if (m_trayIcon)
        m_trayIcon->Exit();
    else
        Shutdown(); // a frame without its tray icon still goes when closed
}

void OpenUrlInBrowser(const wxString& url)
{
    // The busy note stays up until LaunchBrowser returns, because it lives on the stack.
    wxBusyInfo busy(TranslateUtf8("Please wait, loading browser…"));
    LaunchBrowser(url);
}

void LogMessageText(const wxString& text)
{
    // Passing the text as an argument of "%s" keeps any % in it from being read as a format
    // directive.
    wxLogMessage("%s", text);
}
