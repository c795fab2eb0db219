/*
 * Fills a WiFi configuration record from a network name, password, security mode and device
 * serial. A WEP password must be 10 or 26 hex digits and is stored as decoded bytes with its byte
 * count. A WPA passphrase is stored as text. The device name is built from four characters of the
 * serial.
 */
#include "WiFiConfig.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kSecurityWep = 1;
constexpr uint8_t kSecurityWpaPhrase = 2;
constexpr uint8_t kIpByDhcp = 1;
constexpr size_t kShortWepKey = 10, kLongWepKey = 26;
constexpr const char* kDeviceNamePrefix = "QV734_";
constexpr size_t kSerialDigitsAt = 5, kSerialDigits = 4;

// Returns 0 to 15 for a hex digit of either case, and -1 for anything else.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// Expects hex text only; an odd last character is ignored: "0A1B" writes the bytes 0x0A and 0x1B.
void DecodeWepKey(const char* text, unsigned char* out)
{
    const size_t n = std::strlen(text) / 2;
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(16 * HexValue(text[2 * i]) + HexValue(text[2 * i + 1]));
}

bool IsWepKeyText(const std::string& text)
{
    // Ten or 26 hex digits decode to 5 or 13 key bytes.
    return (text.size() == kShortWepKey || text.size() == kLongWepKey) &&
           std::all_of(text.begin(), text.end(), [](char c) { return HexValue(c) >= 0; });
}

std::string WiFiDeviceName(const std::string& serial)
{
    // Takes up to four characters from index 5: "ABCDE1234XY" gives "QV734_1234", "ABCDE12" gives
    // "QV734_12", and a serial of 5 characters or fewer gives "QV734_".
    return kDeviceNamePrefix + (serial.size() > kSerialDigitsAt ? serial.substr(kSerialDigitsAt, kSerialDigits) : "");
}

bool FillWiFiConfigRecord(CWiFiConfigRecord& record, const std::string& name, const std::string& password,
                          uint8_t security, const std::string& serial)
{
    using R = CWiFiConfigRecord;
    // The record is cleared before the check, so a refused WEP key still leaves it cleared.
    record.Clear();
    if (security == kSecurityWep && !IsWepKeyText(password))
        return false;
    record.SetText(R::kNameOffset, R::kNameSize, name);
    record.bytes[R::kIpAssignmentOffset] = kIpByDhcp;
    record.bytes[R::kSecurityOffset] = security;
    record.SetText(R::kDeviceNameOffset, R::kDeviceNameSize, WiFiDeviceName(serial));
    if (security == kSecurityWep) {
        DecodeWepKey(password.c_str(), record.bytes + R::kWepKeyOffset);
        // The stored length is the decoded byte count, 5 or 13.
        record.bytes[R::kWepKeyLengthOffset] = static_cast<unsigned char>(password.size() / 2);
    } else if (security == kSecurityWpaPhrase) {
        record.SetText(R::kPassphraseOffset, R::kPassphraseSize, password);
    }
    return true;
}
