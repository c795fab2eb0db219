/*
 * Handlers for the device-channel commands, installed by code in RegisterDeviceCommands. Each one
 * reads or changes the device's data, record or card through the Exchange and answers with its own
 * code, an acknowledge or an error. The two restart commands queue their acknowledge first and
 * only then schedule the restart, so the reply still goes out before the device drops off the bus.
 */
#include "CommandSet.h"
#include "Device.h"
#include "Exchange.h"

namespace sim {

namespace {

// A Wi-Fi record as the host sends it, and the shorter configuration that the read command answers
// with.
constexpr size_t kWifiRecordSize = 141;
constexpr size_t kWifiConfigSize = 65;
// The part of the record that reads back: everything before the keys.
constexpr size_t kWifiReadBack = 47;

void SerialNumber(Exchange& ex)
{
    ex.ReplyOwnCode(ex.Data().serial);
}

void Identify(Exchange& ex)
{
    ++ex.Record().beeps;
    ex.Ack();
}

void Restart(Exchange& ex)
{
    ex.Ack();
    ex.RestartAfterReply();
}

void RestartForFirmware(Exchange& ex)
{
    ex.Ack();
    ex.RestartIntoFirmwareReceive();
}

void Versions(Exchange& ex)
{
    ex.ReplyOwnCode(ex.Data().versions);
}

void SdDetails(Exchange& ex)
{
    const auto details = ex.Card().SdDetails();
    ex.ReplyOwnCode(Bytes(details.begin(), details.end()));
}

// A record of any length other than 141 is answered with error 1 and is neither recorded nor
// applied.
void SetWifiConfig(Exchange& ex)
{
    const Bytes& record = ex.Request().payload;
    if (record.size() != kWifiRecordSize) {
        ex.Error(1);
        return;
    }
    ex.Record().wifiRecords.push_back(record);
    // The read-back form keeps the record's first 47 bytes and zeroes the other 18, so nothing
    // sent after byte 47 is ever answered back.
    Bytes config(kWifiConfigSize, 0);
    std::copy(record.begin(), record.begin() + kWifiReadBack, config.begin());
    ex.Data().wifiConfig = config;
    ex.Ack();
}

void WifiConfig(Exchange& ex)
{
    ex.ReplyOwnCode(ex.Data().wifiConfig);
}

void NetDetails(Exchange& ex)
{
    ex.ReplyOwnCode(ex.Data().netDetails);
}

} // namespace

// Code 0x06 is the one after which the device comes back in XMODEM reception; a later Handle call
// for the same channel and code replaces these.
void RegisterDeviceCommands(Device& device)
{
    device.Handle(kChDevice, 0x01, Restart);
    device.Handle(kChDevice, 0x04, SerialNumber);
    device.Handle(kChDevice, 0x06, RestartForFirmware);
    device.Handle(kChDevice, 0x14, Versions);
    device.Handle(kChDevice, 0x16, Identify);
    device.Handle(kChDevice, 0x63, SdDetails);
    device.Handle(kChDevice, 0xE0, SetWifiConfig);
    device.Handle(kChDevice, 0xE1, WifiConfig);
    device.Handle(kChDevice, 0xE2, NetDetails);
}

} // namespace sim
