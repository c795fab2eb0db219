#pragma once

#include <string>
#include <vector>

// hidapi 0.13 does not report a device's output report length; it is read
// from the report descriptor of the hidraw node instead.

// The longest output report in bytes, the report number byte included (as
// Windows counts it); 0 when the descriptor declares no output report. The
// sums saturate, so an absurd descriptor gives a huge length, never a small one.
int OutputReportLength(const std::vector<unsigned char>& descriptor);

// The report descriptor of a hidraw node ("/dev/hidrawN") from sysfs; empty
// when it cannot be read.
std::vector<unsigned char> ReadReportDescriptor(const std::string& devicePath);

// Whether the hidraw node of a device opened earlier is gone.
bool HidNodeVanished(const std::string& devicePath);
