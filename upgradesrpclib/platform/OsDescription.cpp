#include "OsDescription.h"

#include <wx/utils.h>

std::string OsDescriptionText()
{
    const wxString description = wxGetOsDescription();
    const wxCharBuffer narrow = description.mb_str(wxConvLibc);
    if (narrow.data() && narrow.length() > 0)
        return std::string(narrow.data(), narrow.length());
    // Not representable in the code page: the text as it is.
    return description.utf8_string();
}
