// The "Configure WiFi" pane against the simulated interface on the real USB
// path: the scan and its list, the records the device receives, the
// password's masking and the pane's re-layout.
#include "DevicePollFixture.h"
#include "Screenshot.h"

#include <wx/checkbox.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Channel byte of the device's frames; the codes below are the scan, set-wifi and serial-number
// requests that DeviceFrames counts.
constexpr uint8_t kDevice = 'S';
constexpr uint8_t kScan = 0xE3;
constexpr uint8_t kSetWiFi = 0xE0;
constexpr uint8_t kSerial = 0x04;

// Raw bytes of a string with no terminating zero, so a name or passphrase compares byte for byte
// with the record.
Bytes B(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The record as the device must receive it, field by field.
struct ExpectedRecord {
    Bytes name;
    uint8_t security = 0;
    Bytes wepKey;
    uint8_t wepKeyLength = 0;
    Bytes passphrase;
    Bytes deviceName = B("QV734_3456"); // the fixture's serial 07-123456-ABCD

    // Lays the fields into a zero-filled 141-byte record: name from 0 up to the flag at 32,
    // security at 46, WEP key from 47 with its length at 61, passphrase from 62 (63 bytes before
    // 125) and device name from 125. Every unset byte stays zero, so any stray byte in the
    // received record fails the comparison. Sizes aren't checked here, so callers keep the name
    // within 32 bytes.
    Bytes Bytes141() const
    {
        Bytes r(141, 0);
        std::copy(name.begin(), name.end(), r.begin());
        r[32] = 0; // infrastructure
        r[33] = 1; // DHCP
        r[46] = security;
        std::copy(wepKey.begin(), wepKey.end(), r.begin() + 47);
        r[61] = wepKeyLength;
        std::copy(passphrase.begin(), passphrase.end(), r.begin() + 62);
        std::copy(deviceName.begin(), deviceName.end(), r.begin() + 125);
        return r;
    }
};

// Security byte only, with no key or passphrase; Wep and Wpa build on it with 1 and 2.
ExpectedRecord Keyless(Bytes name, uint8_t security)
{
    ExpectedRecord r;
    r.name = std::move(name);
    r.security = security;
    return r;
}

// The key is already decoded, so the length byte counts bytes rather than hex digits: 10 digits
// give 5.
ExpectedRecord Wep(Bytes name, Bytes key)
{
    ExpectedRecord r = Keyless(std::move(name), 1);
    r.wepKeyLength = uint8_t(key.size());
    r.wepKey = std::move(key);
    return r;
}

ExpectedRecord Wpa(Bytes name, Bytes passphrase)
{
    ExpectedRecord r = Keyless(std::move(name), 2);
    r.passphrase = std::move(passphrase);
    return r;
}

// Counts the combo's drop-downs and drives the frame's buttons by sending events straight to their
// handlers.
class WiFiPane : public DevicePollFixture {
protected:
    void SetUp() override
    {
        DevicePollFixture::SetUp();
        if (IsSkipped())
            return;
        // Skip lets the combo go on with its own drop-down handling after the count.
        Combo()->Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent& e) {
            ++dropDowns;
            e.Skip();
        });
    }

    wxComboBox* Combo() const { return static_cast<wxComboBox*>(frame->FindWindow(MainFrame::ID_NETWORK_COMBO)); }
    wxTextCtrl* Password() const { return static_cast<wxTextCtrl*>(frame->FindWindow(MainFrame::ID_PASSWORD)); }
    wxCheckBox* ShowPassword() const
    {
        return static_cast<wxCheckBox*>(frame->FindWindow(MainFrame::ID_SHOW_PASSWORD));
    }

    // Delivers the button event synchronously, so handler work that doesn't wait on the worker is
    // finished when this returns.
    void Click(int id)
    {
        wxWindow* button = frame->FindWindow(id);
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
    // Scans and waits for the scan's completion.
    bool Scan()
    {
        Click(MainFrame::ID_SCAN);
        // A button still enabled right after the click means no scan started, so there is nothing
        // to wait for.
        if (Enabled(MainFrame::ID_SCAN))
            return false; // disabled until the completion
        const bool done = Eventually([&] { return Enabled(MainFrame::ID_SCAN); });
        // Closes any list the scan dropped down before the test's next step.
        CloseDropDown();
        return done;
    }
    void CloseDropDown()
    {
        // dropDowns counts every drop-down since SetUp, so once one has happened this dismisses on
        // every later call.
        if (dropDowns > 0)
            Combo()->Dismiss();
    }
    std::vector<wxString> Listed() const
    {
        std::vector<wxString> names;
        for (unsigned i = 0; i < Combo()->GetCount(); ++i)
            names.push_back(Combo()->GetString(i));
        return names;
    }
    size_t Records() const { return device.Record().wifiRecords.size(); }
    // Connects and waits for the set-wifi run's completion to put the poll back.
    bool ConnectAndWait(const wxString& name, const wxString& password)
    {
        // Counting from the frames already sent lets the wait pass only on a new set-wifi frame.
        const unsigned before = DeviceFrames(kDevice, kSetWiFi);
        Connect(name, password);
        return Eventually([&] {
            // Also waiting for poll mode and the end of the busy cursor makes sure the run's
            // completion was handled, not just that its frame arrived.
            return DeviceFrames(kDevice, kSetWiFi) > before &&
                   frame->PollTask().Mode() == CDevicePollTask::EModePoll && !wxIsBusy();
        });
    }
    // Fills the fields and clicks Connect without waiting, for checks made right after the click
    // or for runs meant to overlap.
    void Connect(const wxString& name, const wxString& password)
    {
        Combo()->SetValue(name);
        Password()->SetValue(password);
        Click(MainFrame::ID_CONNECT);
    }
    bool ShowAndPoll()
    {
        // The fixture's serial number as the frame displays it once the first poll is done.
        return ShowAndWaitForSerial("QV7 123 456");
    }

    int dropDowns = 0;
    std::vector<bool> shows; // the frame's show events, when a test listens
};

TEST_F(WiFiPane, ScanListsTrimmedNamesOnceEachAndSelectsTheFirst)
{
    device.Update([](sim::DeviceData& d) {
        d.networks = {
            {B("cafe"), 0, 0x80},
            {B("home  "), 2, 0xF0},
            {B("Home"), 0, 0xE0},
            {Bytes{0xC3, 0x28}, 2, 0xD0},       // not UTF-8
            {Bytes{0xC0, 0x80, 'x'}, 2, 0xC0},  // overlong, not UTF-8
            {Bytes(33, 'n'), 2, 0x70},          // no terminating zero
            {Bytes{}, 2, 0x60},                 // no name
            {B("\xc3\xa9t\xc3\xa9 "), 3, 0x50}, // UTF-8, trailing space
        };
    });
    ASSERT_TRUE(ShowAndPoll());
    ASSERT_TRUE(Scan());
    // The list comes in descending order of each entry's third byte: 0xF0 "home", 0x80 "cafe",
    // 0x70 the 33 n's, 0x50 "été". "Home" is dropped because it differs from the trimmed "home"
    // only in case; both invalid UTF-8 names and the empty one are dropped; the 33-byte name with
    // no terminating zero is kept whole.
    EXPECT_EQ(Listed(), std::vector<wxString>({"home", "cafe", wxString(33, 'n'), wxString::FromUTF8("\xc3\xa9t\xc3\xa9")}));
    EXPECT_EQ(Combo()->GetSelection(), 0);
    EXPECT_EQ(Combo()->GetValue(), "home");
    // With the frame shown, the list drops down exactly once for the scan.
    EXPECT_EQ(dropDowns, 1);
    EXPECT_FALSE(wxIsBusy());
    EXPECT_TRUE(frame->PollTimer()->IsRunning()) << "the poll resumes";
    SaveScreenshot(frame, "wifi-scan");

    // The trimmed name is not the scanned one: sent as a WPA/WPA2 network.
    ASSERT_TRUE(ConnectAndWait("home", "secret"));
    EXPECT_EQ(device.Record().wifiRecords.back()[46], 2);
}

TEST_F(WiFiPane, ScanThatFindsNothingLeavesTheBoxEmpty)
{
    // With no networks found, the scan clears both the earlier item and the typed text, selects
    // nothing and doesn't drop down an empty list.
    device.Update([](sim::DeviceData& d) { d.networks.clear(); });
    ASSERT_TRUE(ShowAndPoll());
    Combo()->Append("old");
    Combo()->SetValue("typed");
    ASSERT_TRUE(Scan());
    EXPECT_EQ(Combo()->GetCount(), 0u);
    EXPECT_EQ(Combo()->GetValue(), "");
    EXPECT_EQ(Combo()->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(dropDowns, 0);
}

TEST_F(WiFiPane, ScanWhileHiddenFillsTheListWithoutDroppingItDown)
{
    // The frame starts hidden; the scan still fills the list from the simulated device's networks,
    // but nothing drops down.
    ASSERT_FALSE(frame->IsShown());
    ASSERT_TRUE(Scan());
    EXPECT_EQ(Listed(), std::vector<wxString>({"home", "cafe"}));
    EXPECT_EQ(Combo()->GetValue(), "home");
    EXPECT_EQ(dropDowns, 0);
}

TEST_F(WiFiPane, FailedScanKeepsTheListAndLogs)
{
    ASSERT_TRUE(ShowAndPoll());
    ASSERT_TRUE(Scan());
    Combo()->SetValue("typed");
    // The next scan is answered with an error.
    device.Script(kDevice, kScan, sim::Reply::Error(1), 0);
    CCapturedLog log;
    ASSERT_TRUE(Scan());
    EXPECT_TRUE(log.Contains("Failed to scan for wifi networks."));
    // A failed scan leaves the earlier list and the typed value as they were.
    EXPECT_EQ(Listed(), std::vector<wxString>({"home", "cafe"}));
    EXPECT_EQ(Combo()->GetValue(), "typed");
    EXPECT_FALSE(wxIsBusy());
    ASSERT_TRUE(WaitForPolls(2)) << "the poll resumes";

    // The security types are still those of the list shown.
    ASSERT_TRUE(ConnectAndWait("cafe", "secret"));
    // "cafe" was listed with security 0, so the record carries 0.
    EXPECT_EQ(device.Record().wifiRecords.back()[46], 0);
}

TEST_F(WiFiPane, DeviceReceivesTheRecordOfEachConnect)
{
    device.Update([](sim::DeviceData& d) {
        // Security by name: 0 open, 1 wep, 2 wpa, 3 pre, 4 wps; "dup" is listed first with 1, then
        // with 0.
        d.networks = {{B("open"), 0, 0xF0}, {B("wep"), 1, 0xE0},  {B("wpa"), 2, 0xD0},
                      {B("pre"), 3, 0xC0},  {B("wps"), 4, 0xB0},  {B("dup"), 1, 0x90},
                      {B("dup"), 0, 0x10}};
    });
    ASSERT_TRUE(ShowAndPoll());
    ASSERT_TRUE(Scan());
    // Cutting to 63 bytes splits the two-byte é, so the record holds the 62 p's and only é's first
    // byte.
    const std::string longPassword = std::string(62, 'p') + "\xc3\xa9"; // 63 characters, 64 bytes
    const std::string fortyBytes = "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ";
    // Names that aren't listed, whether typed or differing only in case, go out as WPA with the
    // typed passphrase. Hex WEP keys become bytes (10 digits give 5, 26 give 13), names are cut to
    // 32 bytes, and pre-calculated and WPS networks send no key.
    const struct {
        const char* what;
        wxString name;
        wxString password;
        ExpectedRecord expected;
    } cases[] = {
        {"open network", "open", "ignored", Keyless(B("open"), 0)},
        {"WEP key of 10", "wep", "0123456789", Wep(B("wep"), {0x01, 0x23, 0x45, 0x67, 0x89})},
        {"WEP key of 26",
         "wep",
         "0123456789abcdefABCDEF0011",
         Wep(B("wep"), {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0x00, 0x11})},
        {"WPA passphrase", "wpa", "passw0rd", Wpa(B("wpa"), B("passw0rd"))},
        {"WPA passphrase over 63 bytes",
         "wpa",
         wxString::FromUTF8(longPassword),
         Wpa(B("wpa"), B(longPassword.substr(0, 63)))},
        {"name typed by hand", "typed by hand", "secret", Wpa(B("typed by hand"), B("secret"))},
        {"name differing in case only", "OPEN", "secret", Wpa(B("OPEN"), B("secret"))},
        {"40-byte name", fortyBytes, "secret", Wpa(B(fortyBytes.substr(0, 32)), B("secret"))},
        {"empty name", "", "secret", Wpa({}, B("secret"))},
        {"pre-calculated key", "pre", "secret", Keyless(B("pre"), 3)},
        {"WPS", "wps", "secret", Keyless(B("wps"), 4)},
        {"same name twice: the first record", "dup", "ABCDEF0123", Wep(B("dup"), {0xAB, 0xCD, 0xEF, 0x01, 0x23})},
    };
    // Each connect waits for its own run, so one record arrives per case and in order; the tooltip
    // stays empty because every key here is valid.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ConnectAndWait(c.name, c.password));
        EXPECT_EQ(device.Record().wifiRecords.back(), c.expected.Bytes141());
        EXPECT_EQ(Password()->GetToolTipText(), "");
    }
    // Two more polls bring no extra record, so the count must equal the number of cases exactly.
    ASSERT_TRUE(WaitForPolls(2));
    EXPECT_EQ(Records(), WXSIZEOF(cases)) << "each record once";
}

TEST_F(WiFiPane, InvalidWepKeyOnlySetsTheTooltipAndLogs)
{
    device.Update([](sim::DeviceData& d) { d.networks = {{B("wep"), 1, 0xE0}}; });
    ASSERT_TRUE(ShowAndPoll());
    ASSERT_TRUE(Scan());
    // Keys of 12 and 9 digits, an empty key, and 10- and 26-character keys with a non-hex
    // character: none of them is 10 or 26 hex digits.
    for (const char* key : {"0123456789AB", "012345678", "", "012345678G", "0123456789abcdefABCDEF012x"}) {
        SCOPED_TRACE(key);
        CCapturedLog log;
        Connect("wep", key);
        EXPECT_EQ(Password()->GetToolTipText(), "Invalid WEP key entered");
        EXPECT_TRUE(log.Contains("Invalid WEP key specified"));
        // A rejected key starts no run: the mode stays poll and no busy cursor appears.
        EXPECT_EQ(frame->PollTask().Mode(), CDevicePollTask::EModePoll);
        EXPECT_FALSE(wxIsBusy());
        ASSERT_TRUE(WaitForPolls(2)) << "the poll goes on";
    }
    // No set-wifi frame was sent for any of the five keys.
    EXPECT_EQ(DeviceFrames(kDevice, kSetWiFi), 0u);

    ASSERT_TRUE(ConnectAndWait("wep", "0123456789"));
    EXPECT_EQ(Password()->GetToolTipText(), "") << "a good key takes the warning away";
}

TEST_F(WiFiPane, ConnectDuringARunningPollStillSendsTheRecord)
{
    ASSERT_TRUE(ShowAndPoll());
    // The next poll run waits for its serial number reply.
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::Delay, kDevice, kSerial).DelayMs(2000));
    const unsigned serials = DeviceFrames(kDevice, kSerial);
    // A serial request beyond the count means the delayed poll run has begun, so the runner is
    // busy when Connect is clicked.
    ASSERT_TRUE(Eventually([&] { return DeviceFrames(kDevice, kSerial) > serials; }));
    EXPECT_TRUE(Runner().IsBusy());
    // The change has to wait behind the delayed poll run, yet its record still goes out.
    ASSERT_TRUE(ConnectAndWait("typed", "secret"));
    ASSERT_TRUE(WaitForPolls(3));
    // Three polls later there is still one record, so the resumed poll didn't send the change
    // again.
    ASSERT_EQ(Records(), 1u);
    EXPECT_EQ(device.Record().wifiRecords[0], Wpa(B("typed"), B("secret")).Bytes141());
}

TEST_F(WiFiPane, ConnectDuringAScanStillSendsTheRecord)
{
    ASSERT_TRUE(ShowAndPoll());
    // A two-second scan delay keeps the scan in flight while the connect is made.
    device.Update([](sim::DeviceData& d) { d.scanDelayMs = 2000; });
    Click(MainFrame::ID_SCAN);
    // One scan frame seen means the scan has reached the device.
    ASSERT_TRUE(Eventually([&] { return DeviceFrames(kDevice, kScan) == 1; }));
    // The scan's completion puts the poll back while this change waits its turn.
    ASSERT_TRUE(ConnectAndWait("typed", "secret"));
    // The scan then finishes as well; wait for its button and close its drop-down.
    ASSERT_TRUE(Eventually([&] { return Enabled(MainFrame::ID_SCAN); }));
    CloseDropDown();
    ASSERT_TRUE(WaitForPolls(3));
    EXPECT_EQ(Records(), 1u);
}

TEST_F(WiFiPane, SecondConnectDuringTheFirstSendsBothOnceEach)
{
    ASSERT_TRUE(ShowAndPoll());
    // Delaying the set-wifi reply by 1.5 s keeps the first run in flight.
    device.InjectFault(sim::Fault::On(sim::Fault::Kind::Delay, kDevice, kSetWiFi).DelayMs(1500));
    Connect("first", "one");
    // The first record arrives while its reply is still held back, so the second connect falls
    // inside the first run.
    ASSERT_TRUE(Eventually([&] { return Records() == 1; }));
    ASSERT_TRUE(ConnectAndWait("second", "two"));
    ASSERT_TRUE(Eventually([&] { return Records() == 2; }));
    ASSERT_TRUE(WaitForPolls(3));
    const auto records = device.Record().wifiRecords;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], Wpa(B("first"), B("one")).Bytes141());
    // The order and contents show that neither connect replaced or repeated the other.
    EXPECT_EQ(records[1], Wpa(B("second"), B("two")).Bytes141());
}

// The record, password and all, goes with its one run: a later run in
// set-wifi mode has nothing to send again.
TEST_F(WiFiPane, SentRecordIsNotKeptForALaterRun)
{
    ASSERT_TRUE(ShowAndPoll());
    ASSERT_TRUE(ConnectAndWait("typed", "secret"));
    // Forcing set-wifi mode and posting the poll task by hand runs it with no record pending.
    frame->PollTask().SetMode(CDevicePollTask::EModeSetWiFi);
    Runner().queue.Post(&frame->PollTask());
    ASSERT_TRUE(WaitForPolls(1));
    ASSERT_TRUE(Eventually([] { return !Runner().IsBusy() && Runner().queue.IsEmpty(); }));
    // Still one frame: the hand-posted run in set-wifi mode sent nothing.
    EXPECT_EQ(DeviceFrames(kDevice, kSetWiFi), 1u);
    frame->PollTask().SetMode(CDevicePollTask::EModePoll);
    // Back to poll mode with the timer armed, so ordinary polling resumes.
    frame->ArmPollTimer(kPollMs);
    ASSERT_TRUE(WaitForPolls(2));
    EXPECT_EQ(DeviceFrames(kDevice, kSetWiFi), 1u);
}

TEST_F(WiFiPane, FailedSetWiFiRunLogsAndReturnsToThePoll)
{
    ASSERT_TRUE(ShowAndPoll());
    // The set-wifi request is scripted to get an error reply.
    device.Script(kDevice, kSetWiFi, sim::Reply::Error(1), 1);
    CCapturedLog log;
    ASSERT_TRUE(ConnectAndWait("typed", "secret"));
    // Both messages come from the one failed run.
    EXPECT_TRUE(log.Contains("Failed to reset interface"));
    EXPECT_TRUE(log.Contains("Failed to set wifi network."));
    ASSERT_TRUE(WaitForPolls(2));
    EXPECT_EQ(DeviceFrames(kDevice, kSetWiFi), 1u) << "not sent again";
}

GtkEntry* EntryOf(wxTextCtrl* field)
{
    // GetHandle gives the native widget, which for the single-line password field under GTK is a
    // GtkEntry.
    return GTK_ENTRY(field->GetHandle());
}

TEST_F(WiFiPane, ShowPasswordFetchesTheMaskCharacterOnceAndRestoresIt)
{
    frame->Show();
    Password()->SetValue("secret");
    GtkEntry* entry = EntryOf(Password());
    ASSERT_FALSE(gtk_entry_get_visibility(entry)) << "created masked";
    // Set after creation, so the test knows the mask character that should come back.
    gtk_entry_set_invisible_char(entry, '*');

    // Ticks the box and sends its event to the frame's handler, as a click would.
    auto toggle = [&](bool checked) {
        ShowPassword()->SetValue(checked);
        wxCommandEvent e(wxEVT_CHECKBOX, MainFrame::ID_SHOW_PASSWORD);
        e.SetInt(checked);
        e.SetEventObject(ShowPassword());
        ShowPassword()->GetEventHandler()->ProcessEvent(e);
    };
    toggle(true);
    // Showing changes both GTK's visibility and the wx style flag.
    EXPECT_TRUE(gtk_entry_get_visibility(entry));
    EXPECT_FALSE(Password()->HasFlag(wxTE_PASSWORD));

    // Changed behind the frame's back: the kept character wins, no second fetch.
    gtk_entry_set_invisible_char(entry, '#');
    toggle(false);
    EXPECT_FALSE(gtk_entry_get_visibility(entry));
    // The '*' kept from the first fetch replaces the '#'.
    EXPECT_EQ(gtk_entry_get_invisible_char(entry), gunichar('*'));
    EXPECT_TRUE(Password()->HasFlag(wxTE_PASSWORD));

    toggle(true);
    toggle(false);
    // Another round trip fetches nothing new, and the text survives every toggle.
    EXPECT_EQ(gtk_entry_get_invisible_char(entry), gunichar('*'));
    EXPECT_EQ(Password()->GetValue(), "secret");
}

// The panel's contents at their smallest, the window laid out again after.
wxSize SmallestContents(MainFrame* frame)
{
    // Measured with the window overload applied to the frame's panel.
    const wxSize contents = SmallestContents(frame->FindWindow(MainFrame::ID_PANEL));
    frame->SendSizeEvent(); // and back to the window's own layout
    return contents;
}

TEST_F(WiFiPane, PaneChangeResizesTheWindowToItsPanelPlusFifty)
{
    frame->Show();
    // Showing can take the event loop a while.
    ASSERT_TRUE(Eventually([&] { return frame->IsShown(); }));
    auto* pane = static_cast<wxCollapsiblePane*>(frame->FindWindow(MainFrame::ID_WIFI_PANE));
    // Records show and hide events from here on, still passing each one on to the frame.
    frame->Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        shows.push_back(e.IsShown());
        e.Skip();
    });
    // Taken before any change; every change must keep it.
    const wxPoint position = frame->GetPosition();

    auto change = [&](bool collapse) {
        pane->Collapse(collapse);
        // The changed event is sent by hand so the frame's handler runs as it would after a user
        // click.
        wxCollapsiblePaneEvent e(pane, MainFrame::ID_WIFI_PANE, collapse);
        pane->GetEventHandler()->ProcessEvent(e);
        const wxSize size = frame->GetSize();
        // Expected size: the panel's smallest contents plus 50 in each direction.
        EXPECT_EQ(size, SmallestContents(frame) + wxSize(50, 50)) << (collapse ? "collapsed" : "expanded");
        EXPECT_TRUE(frame->IsShown());
        EXPECT_EQ(frame->GetPosition(), position);
        return size;
    };
    const wxSize collapsed = change(true);
    // The change hides the frame and then shows it again, once each.
    EXPECT_EQ(shows, std::vector<bool>({false, true}));
    const wxSize expanded = change(false);
    EXPECT_LT(collapsed.y, expanded.y);
    // Expanding adds one more hide and one more show.
    EXPECT_EQ(shows.size(), 4u);
    // Back and forth again: the same sizes, no creeping growth.
    EXPECT_EQ(change(true), collapsed);
    EXPECT_EQ(change(false), expanded);
}

} // namespace
