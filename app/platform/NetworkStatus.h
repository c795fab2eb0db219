#pragma once

// Whether the PC has a live network connection: some interface other than
// loopback is up and running with an IPv4 address.
bool IsNetworkAlive();
