#pragma once

#include "WiFiConfigRecord.h"

#include <cstdint>
#include <string>

// Writes one byte to out for every two characters of text, the first of each
// pair giving the high four bits. The text must be hexadecimal digits.
void DecodeWepKey(const char* text, unsigned char* out);
// A WEP key as typed: 10 or 26 hexadecimal digits, either case.
bool IsWepKeyText(const std::string& text);

// The device's own network name: "QV734_" and the characters 5 to 8 of the
// serial-number text (as many of them as it has).
std::string WiFiDeviceName(const std::string& serial);

// Builds the record that joins the network of that name (UTF-8 bytes, as
// typed) with the password and the network's security type. False, with the
// record left all zero, when the network wants WEP and the key is no WEP key.
bool FillWiFiConfigRecord(CWiFiConfigRecord& record, const std::string& name, const std::string& password,
                          uint8_t security, const std::string& serial);
