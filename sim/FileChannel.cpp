// Channel 4: the memory card's file system.
#include "CommandSet.h"
#include "Device.h"
#include "Exchange.h"

namespace sim {

namespace {

void FileRequest(Exchange& ex)
{
    for (const Bytes& data : ex.Card().Handle(ex.Request().Data()))
        ex.SendStream(kChFile, data);
}

} // namespace

void RegisterFileChannel(Device& device)
{
    device.Handle(kChFile, -1, FileRequest);
}

} // namespace sim
