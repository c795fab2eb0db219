// The device information view: a page of what the last good poll learned.
#include "MainFrame.h"

#include "AppInfo.h"
#include "DeviceText.h"
#include "HtmlDialog.h"

#include "ServerSession.h"

namespace {

// Builds a 32-bit value from four bytes, least significant first: bytes 01 02 03 04 give
// 0x04030201.
uint32_t Le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

unsigned Le16(const unsigned char* p)
{
    return CDeviceSnapshot::Le16(p);
}

wxString HeaderRow(const wxString& title)
{
    return "<tr><td colspan='2' align='center'><b><font size='+1'>" + title + "</font></b></td></tr>";
}

// Reads the four bytes at p as one little-endian value and hands it to FormatIPv4.
wxString Address(const unsigned char* p)
{
    return FormatIPv4(Le32(p));
}

// Picks the translated text at position value; a value past the end, such as 4 in a four-entry
// list, gives "Invalid" instead of reading out of range.
wxString Enumerated(unsigned value, std::initializer_list<const char*> texts)
{
    if (value < texts.size())
        return wxGetTranslation(texts.begin()[value]);
    return _("Invalid");
}

wxString WiFiMode(unsigned value)
{
    return Enumerated(value, {wxTRANSLATE("Infrastructure"), wxTRANSLATE("Ad Hoc"), wxTRANSLATE("Wifi Direct"),
                              wxTRANSLATE("Soft AP")});
}

wxString Encryption(unsigned value)
{
    return Enumerated(value, {wxTRANSLATE("None"), wxTRANSLATE("WEP"), wxTRANSLATE("WPA/WPA2 phrase"),
                              wxTRANSLATE("WPA/WPA2 pre-calculated key"), wxTRANSLATE("WPS")});
}

wxString IpAssignment(unsigned value)
{
    return Enumerated(value, {wxTRANSLATE("Static IP"), wxTRANSLATE("DHCP Server"), wxTRANSLATE("AutoIP"),
                              wxTRANSLATE("DHCP Server on interface")});
}

wxString MemoryCard(const unsigned char* sd)
{
    // Adding 2^19 before the 20-bit shift rounds to the nearest unit: 0x180000 becomes 2 and
    // 0x17FFFF becomes 1. The sum is 64-bit, so it cannot overflow.
    const uint64_t sizeG = (uint64_t(Le32(sd + 17)) + (1u << 19)) >> 20; // halves up
    return wxString::Format("%d:%s:%s:%d/%d:%d:%X:%dG", sd[1], DeviceText(sd + 2, 2), DeviceText(sd + 4, 6), sd[15],
                            sd[16], sd[30], unsigned(sd[10]), int(sizeG));
}

// HTML folds a run of blanks into one and drops blanks at a cell's ends;
// those become no-break spaces, so a device's text keeps every blank.
wxString KeepBlanks(const wxString& html)
{
    wxString kept;
    for (size_t i = 0; i < html.length(); ++i) {
        // A blank becomes &nbsp; when it is first, last, or follows another blank. For example, "a
        // b " becomes "a &nbsp;b&nbsp;".
        const bool folded = html[i] == ' ' && (i == 0 || i + 1 == html.length() || html[i - 1] == ' ');
        kept += folded ? wxString("&nbsp;") : wxString(html[i]);
    }
    return kept;
}

} // namespace

// EscapeHtml runs before KeepBlanks, so the &nbsp; entities that KeepBlanks inserts are not
// escaped in turn.
wxString MainFrame::AddInfoRow(const wxString& label, const wxString& value)
{
    // Values come from the device: they are shown as text, never as markup.
    return "<tr><td>" + label + "</td><td><b>" + KeepBlanks(EscapeHtml(value)) + "</b></td></tr>";
}

// Reads every field at a fixed offset in the snapshot's byte arrays, with multi-byte numbers taken
// little-endian.
wxString MainFrame::DeviceInfoPage(const CDeviceSnapshot& device, const wxString& serial)
{
    const unsigned char* v = device.versions;
    const unsigned char* cb = device.cbVersion;
    const unsigned char* net = device.netDetails;
    const unsigned char* wifi = device.wifiConfig;
    wxString page = "<html><head></head><body><table>";
    page += HeaderRow(_("Interface information"));
    page += AddInfoRow(_("Serial No."), FormatSerialNumber(serial));
    page += AddInfoRow(_("Checksum"), serial.Right(4));
    page += AddInfoRow(_("Firmware version"), wxString::Format("%d.%d - %d.%d", v[0], Le16(v + 1), cb[1], Le16(cb + 2)));
    page += AddInfoRow(_("Base System version"),
                       wxString::Format("%d.%d - %d.%d - %d", v[4], Le16(v + 5), v[7], Le16(v + 8), v[3]));
    page += AddInfoRow(_("Datapack version"), wxString::Format("%d", Le16(cb + 4)));
    // The memory card row appears only when the snapshot reports that the firmware supplies SD
    // details.
    if (device.FirmwareHasSdDetails())
        page += AddInfoRow(_("Memory Card"), MemoryCard(device.sdDetails));
    page += "<tr><td colspan='2'></td></tr><tr><td colspan='2'></td></tr>";
    page += HeaderRow(_("WiFi Details"));
    page += AddInfoRow(_("Network"), DeviceText(wifi, 32));
    page += AddInfoRow(_("WiFi Mode"), WiFiMode(wifi[32]));
    page += AddInfoRow(_("WiFi encryption"), Encryption(wifi[46]));
    page += AddInfoRow(_("IP assignment"), IpAssignment(wifi[33]));
    // The network details store the address, mask, gateway and the two DNS servers at offsets 0,
    // 4, 8, 12 and 16. The rows list them in a different order.
    page += AddInfoRow(_("IP Address"), Address(net + 0));
    page += AddInfoRow(_("Primary DNS server"), Address(net + 12));
    page += AddInfoRow(_("Secondary DNS server"), Address(net + 16));
    page += AddInfoRow(_("Gateway address"), Address(net + 8));
    page += AddInfoRow(_("Network mask"), Address(net + 4));
    // %.2X prints each MAC byte as two upper-case hex digits; for example, 0x0A prints as 0A.
    page += AddInfoRow(_("MAC address"), wxString::Format("%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", net[20], net[21], net[22],
                                                          net[23], net[24], net[25]));
    page += AddInfoRow(_("Module version"), wxString::Format("%X.%X", net[27], net[28]));
    page += "</table></body></html>";
    return page;
}

void MainFrame::OnShowDeviceDetails(wxCommandEvent&)
{
    // The page is built from the last stored snapshot and serial before any old dialog is
    // destroyed.
    const wxString page = DeviceInfoPage(m_snapshot, m_serialCopy);
    // Only one info dialog exists at a time; OnInfoDialogButton clears m_infoDialog when that
    // dialog's button closes it.
    if (m_infoDialog) {
        m_infoDialog->Destroy();
        m_infoDialog = nullptr;
    }
    m_infoDialog = new CHtmlDialog(this, _("Information"), wxSize(400, 300));
    m_infoDialog->Bind(wxEVT_BUTTON, &MainFrame::OnInfoDialogButton, this, wxID_CANCEL);
    m_infoDialog->Bind(wxEVT_BUTTON, &MainFrame::OnInfoDialogButton, this, wxID_OK);
    m_infoDialog->SetHtml(page);
    m_infoDialog->SetFocus();
    m_infoDialog->Raise();
    m_infoDialog->CentreOnParent(wxBOTH);
    m_infoDialog->Show();
}
