// The report-descriptor parser that gives the HID port its report length.
#include <platform/HidReportDescriptor.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> descriptor(data, data + size);
    // A length in bytes, the report number included, or 0 for none.
    if (OutputReportLength(descriptor) < 0)
        std::abort();
    return 0;
}
