/*
 * Picks the per-user configuration file under XDG_CONFIG_HOME, or under ~/.config when that
 * variable is unset or relative, and opens a wxFileConfig on it.
 */
#include "ConfigStore.h"

#include "DataDirectory.h"

#include <wx/fileconf.h>
#include <wx/utils.h>

#include <cstdlib>

wxString ConfigStoreLocalPath(const wxString& appName)
{
    wxString base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        base = wxString::FromUTF8(xdg);
    else
        base = wxGetHomeDir() + "/.config";
    return base + "/" + appName + "/" + appName + ".conf";
}

wxConfigBase* CreateConfigStore(const wxString& appName)
{
    const wxString local = ConfigStoreLocalPath(appName);
    // Creates the file's folder first, so the file can be written, for example ~/.config/NAME for
    // ~/.config/NAME/NAME.conf.
    CreateDirectoryPath(local.BeforeLast('/'));
    return new wxFileConfig(appName, wxEmptyString, local, wxEmptyString,
                            wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
}
