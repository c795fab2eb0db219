/*
 * Checks the HTML page that MainFrame::DeviceInfoPage builds from a device snapshot and a serial
 * string. The checks cover the whole default page, enumerated texts that show "Invalid" when out
 * of range, the memory card row, which depends on firmware version, and the rounding of card size.
 * They also cover escaping of device strings, and the MAC and module version forms, then
 * DeviceText and FormatSerialNumber. Every case starts from a fresh Snapshot and changes only the
 * bytes it tests.
 */
#include "DeviceText.h"
#include "MainFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Tests look for this whole string, so a label and its value must sit in one row exactly like
// this.
std::string Row(const std::string& label, const std::string& value)
{
    return "<tr><td>" + label + "</td><td><b>" + value + "</b></td></tr>";
}

// The snapshot of the simulated interface's defaults: firmware 1.247, code
// block 0.70, wifi "home".
CDeviceSnapshot Snapshot()
{
    CDeviceSnapshot s;
    const unsigned char versions[10] = {1, 247, 0, 3, 2, 0, 1, 0, 0, 0};
    std::memcpy(s.versions, versions, sizeof versions);
    const unsigned char cb[6] = {0, 0, 70, 0, 100, 0};
    std::memcpy(s.cbVersion, cb, sizeof cb);
    const unsigned char net[29] = {192, 168, 1, 20, 255, 255, 255, 0, 192, 168, 1, 1, 192, 168, 1, 2, 8, 8, 8, 8,
                                   0x02, 0x00, 0x5E, 0x0A, 0xB0, 0xFF, 0, 1, 0x1C};
    std::memcpy(s.netDetails, net, sizeof net);
    std::memcpy(s.wifiConfig, "home", 4);
    s.wifiConfig[32] = 0;
    // Offsets 32, 33 and 46 hold WiFi mode, IP assignment and encryption, as the cases below pair
    // them; 0, 1 and 2 show as Infrastructure, DHCP Server and WPA/WPA2 phrase.
    s.wifiConfig[33] = 1;
    s.wifiConfig[46] = 2;
    const unsigned char sd[31] = {0, 3, 'S', 'D', 'S', 'U', '0', '8', 'G', 0, 0x80, 0, 0, 0, 0, 6, 226,
                                  0x00, 0x00, 0x80, 0x00};
    std::memcpy(s.sdDetails, sd, sizeof sd);
    s.sdDetails[30] = 9;
    return s;
}

std::string Page(const CDeviceSnapshot& s, const wxString& serial = "07-123456-ABCD")
{
    // utf8_string makes comparisons with std::string literals byte for byte.
    return MainFrame::DeviceInfoPage(s, serial).utf8_string();
}

TEST(DeviceInfoPage, WholePageOfTheDefaultSnapshot)
{
    const std::string header = "<tr><td colspan='2' align='center'><b><font size='+1'>";
    // The serial "07-123456-ABCD" shows as "QV7 123 456", and its last part appears as the
    // Checksum row.
    const std::string expected =
        "<html><head></head><body><table>" + header + "Interface information</font></b></td></tr>" +
        Row("Serial No.", "QV7 123 456") + Row("Checksum", "ABCD") + Row("Firmware version", "1.247 - 0.70") +
        Row("Base System version", "2.256 - 0.0 - 3") + Row("Datapack version", "100") +
        Row("Memory Card", "3:SD:SU08G:6/226:9:80:8G") +
        "<tr><td colspan='2'></td></tr><tr><td colspan='2'></td></tr>" + header +
        "WiFi Details</font></b></td></tr>" + Row("Network", "home") + Row("WiFi Mode", "Infrastructure") +
        Row("WiFi encryption", "WPA/WPA2 phrase") + Row("IP assignment", "DHCP Server") +
        Row("IP Address", "192.168.1.20") + Row("Primary DNS server", "192.168.1.2") +
        Row("Secondary DNS server", "8.8.8.8") + Row("Gateway address", "192.168.1.1") +
        Row("Network mask", "255.255.255.0") + Row("MAC address", "02:00:5E:0A:B0:FF") +
        Row("Module version", "1.1C") + "</table></body></html>";
    EXPECT_EQ(Page(Snapshot()), expected);
}

TEST(DeviceInfoPage, EnumeratedTextsAndInvalidValues)
{
    const struct {
        size_t offset;
        unsigned char value;
        const char* label;
        const char* text;
    } cases[] = {
        {32, 1, "WiFi Mode", "Ad Hoc"},
        {32, 2, "WiFi Mode", "Wifi Direct"},
        {32, 3, "WiFi Mode", "Soft AP"},
        {32, 4, "WiFi Mode", "Invalid"},
        {32, 5, "WiFi Mode", "Invalid"},
        {46, 0, "WiFi encryption", "None"},
        {46, 1, "WiFi encryption", "WEP"},
        {46, 3, "WiFi encryption", "WPA/WPA2 pre-calculated key"},
        {46, 4, "WiFi encryption", "WPS"},
        {46, 7, "WiFi encryption", "Invalid"},
        {33, 0, "IP assignment", "Static IP"},
        {33, 2, "IP assignment", "AutoIP"},
        {33, 3, "IP assignment", "DHCP Server on interface"},
        {33, 4, "IP assignment", "Invalid"},
        {33, 255, "IP assignment", "Invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.value));
        CDeviceSnapshot s = Snapshot();
        s.wifiConfig[c.offset] = c.value;
        EXPECT_NE(Page(s).find(Row(c.label, c.text)), std::string::npos);
    }
}

TEST(DeviceInfoPage, MemoryCardRowFromFirmware0247On)
{
    const struct {
        unsigned char major;
        unsigned minor;
        bool shown;
    } cases[] = {{0, 246, false}, {0, 247, true}, {0, 0x100, true}, {1, 0, true}, {0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        CDeviceSnapshot s = Snapshot();
        s.versions[0] = c.major;
        s.versions[1] = uint8_t(c.minor);
        s.versions[2] = uint8_t(c.minor >> 8);
        EXPECT_EQ(Page(s).find("<tr><td>Memory Card</td>") != std::string::npos, c.shown);
    }
}

TEST(DeviceInfoPage, AllZeroMemoryCardDetails)
{
    CDeviceSnapshot s = Snapshot();
    std::memset(s.sdDetails, 0, sizeof s.sdDetails);
    EXPECT_NE(Page(s).find(Row("Memory Card", "0:::0/0:0:0:0G")), std::string::npos);
}

TEST(DeviceInfoPage, MemoryCardSizeRoundsHalvesUp)
{
    const struct {
        uint32_t size;
        const char* shown;
    } cases[] = {{0x7FFFF, "0G"}, {0x80000, "1G"}, {0x17FFFF, "1G"}, {0x180000, "2G"}, {0xFFFFFFFF, "4096G"}};
    for (const auto& c : cases) {
        CDeviceSnapshot s = Snapshot();
        for (int i = 0; i < 4; ++i)
            s.sdDetails[17 + i] = uint8_t(c.size >> (8 * i));
        // The size is the row's last field, so it ends right before </b>.
        EXPECT_NE(Page(s).find(std::string(":") + c.shown + "</b>"), std::string::npos) << c.size;
    }
}

TEST(DeviceInfoPage, NetworkNamesAreShownWholeAndAsText)
{
    const struct {
        std::string name; // the 32 name bytes, then byte 32 follows
        const char* shown;
    } cases[] = {
        {"abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345"}, // 32 bytes, no NUL
        {std::string("caf\xC3\xA9"), "caf\xC3\xA9"},
        {std::string("caf\xE9"), "caf\\xE9"},                      // not UTF-8: shown, escaped
        {std::string("a\x01z"), "a\\x01z"},                        // control character
        {"<a href='x'>y</a>", "&lt;a href=&#39;x&#39;&gt;y&lt;/a&gt;"}, // markup shown as text
        {"<button id=2000>", "&lt;button id=2000&gt;"},
        {"a&b\"c", "a&amp;b&quot;c"},
        {"back\\slash", "back\\\\slash"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDeviceSnapshot s = Snapshot();
        // All 32 name bytes are cleared, so a shorter name ends at a NUL.
        std::memset(s.wifiConfig, 0, 32);
        std::memcpy(s.wifiConfig, c.name.data(), std::min<size_t>(32, c.name.size()));
        s.wifiConfig[32] = 1; // read as the wifi mode only
        EXPECT_NE(Page(s).find(Row("Network", c.shown)), std::string::npos);
    }
}

TEST(DeviceInfoPage, MemoryCardStringsAreEscapedToo)
{
    CDeviceSnapshot s = Snapshot();
    std::memcpy(s.sdDetails + 2, "<b", 2);
    std::memcpy(s.sdDetails + 4, "x\xFFy&\0z", 6);
    // The second string stops at its NUL, so z is not shown; 0xFF is escaped and & becomes &amp;.
    EXPECT_NE(Page(s).find(Row("Memory Card", "3:&lt;b:x\\xFFy&amp;:6/226:9:80:8G")), std::string::npos);
}

TEST(DeviceInfoPage, MacAndModuleVersionFormats)
{
    CDeviceSnapshot s = Snapshot();
    const unsigned char mac[6] = {0x00, 0x0A, 0xFF, 0x1, 0x10, 0xAB};
    std::memcpy(s.netDetails + 20, mac, 6);
    s.netDetails[27] = 0x0F;
    s.netDetails[28] = 0x00;
    const std::string page = Page(s);
    EXPECT_NE(page.find(Row("MAC address", "00:0A:FF:01:10:AB")), std::string::npos);
    // MAC bytes are shown as two uppercase hex digits each; module version bytes 27 and 28 are
    // shown in hex without padding, so 0x0F and 0x00 give F.0, and the default 1 and 0x1C give
    // 1.1C.
    EXPECT_NE(page.find(Row("Module version", "F.0")), std::string::npos);
}

TEST(DeviceText, UpToTheFirstNulOrTheLimit)
{
    const unsigned char bytes[] = {'a', 'b', 0, 'c'};
    EXPECT_EQ(DeviceText(bytes, 4), "ab");
    EXPECT_EQ(DeviceText(bytes, 1), "a");
    // A sequence cut by the limit is not valid UTF-8.
    const unsigned char cut[] = {'x', 0xC3, 0xA9};
    EXPECT_EQ(DeviceText(cut, 2), "x\\xC3");
    const unsigned char overlong[] = {0xC0, 0xAF, 0xED, 0xA0, 0x80};
    // Each byte of an overlong or surrogate encoding is escaped on its own.
    EXPECT_EQ(DeviceText(overlong, 5), "\\xC0\\xAF\\xED\\xA0\\x80");
}

TEST(FormatSerialNumber, DisplayForm)
{
    // In the expected results, the two-digit prefix loses its leading zero, the six digits are
    // split in threes, and the last part is left out.
    EXPECT_EQ(FormatSerialNumber("07-123456-ABCD"), "QV7 123 456");
    EXPECT_EQ(FormatSerialNumber("01-000042-12AB"), "QV1 000 042");
}

} // namespace
