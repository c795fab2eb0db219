#include "SessionCookie.h"

wxString& SessionCookie()
{
    static wxString cookie;
    return cookie;
}
