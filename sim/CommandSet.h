#pragma once

namespace sim {

class Device;

// The device's command handlers, one file per concern.
void RegisterInterfaceCommands(Device& device);
void RegisterDeviceCommands(Device& device);
void RegisterScanAndPing(Device& device);
void RegisterFileChannel(Device& device);
void RegisterStreamChannel(Device& device);

} // namespace sim
