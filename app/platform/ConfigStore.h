#pragma once

#include <wx/config.h>

// The configuration store: a per-user file under $XDG_CONFIG_HOME that is
// written, with a system-wide file under /etc read for values missing there.
wxConfigBase* CreateConfigStore(const wxString& appName);
// The per-user file's path.
wxString ConfigStoreLocalPath(const wxString& appName);
