#include "Port.h"

#include "CancelSignal.h"
#include "Clock.h"
#include "Exceptions.h"

#include <wx/log.h>

namespace {

// The exit cuts every wait short (unless firmware work holds it off): the
// device is then taken as gone.
bool TryReconnect(CPort& port)
{
    try {
        if (!DeviceExitSignal().Wait(2000))
            return false;
        port.Open();
        if (!DeviceExitSignal().Wait(1000))
            return false;
        port.Close();
        port.Open();
        port.SetTimeout(5000);
        return true;
    } catch (kzrutil::Exception&) {
        return false;
    }
}

} // namespace

bool CPort::WaitForReconnection()
{
    wxLogMessage("Waiting for re-connection...");
    Close();
    if (DeviceExitSignal().Wait(3000)) {
        for (int attempt = 0; attempt < 5 && !DeviceExitSignal().IsCancelled(); ++attempt) {
            if (!TryReconnect(*this))
                continue;
            if (DeviceExitSignal().Wait(1000))
                return true;
            break;
        }
    }
    // False means closed, whichever wait the exit cut short.
    Close();
    return false;
}
