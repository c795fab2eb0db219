#include "Port.h"

#include "Clock.h"
#include "Exceptions.h"

#include <wx/log.h>

namespace {

bool TryReconnect(CPort& port)
{
    try {
        Clock().SleepMillis(2000);
        port.Open();
        Clock().SleepMillis(1000);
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
    Clock().SleepMillis(3000);
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (TryReconnect(*this)) {
            Clock().SleepMillis(1000);
            return true;
        }
    }
    Close();
    return false;
}
