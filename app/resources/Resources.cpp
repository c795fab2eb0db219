/*
 * Looks up embedded PNG data by name in a table ended by a null name, decodes it through a memory
 * stream, and turns it into a bitmap or an icon.
 */
#include "Resources.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

namespace {

const CEmbeddedResource* FindResource(const wxString& name)
{
    // A linear search that needs the table to end with a null name; if two entries share a name,
    // the first one wins.
    for (const CEmbeddedResource* r = kEmbeddedResources; r->name; ++r)
        if (name == r->name)
            return r;
    return nullptr;
}

} // namespace

wxBitmap ResourceBitmap(const wxString& name)
{
    const CEmbeddedResource* resource = FindResource(name);
    if (!resource) {
        wxLogError("Can't load image from resource '%s'.", name);
        return wxBitmap();
    }
    // The PNG handler is added on first use only; later calls find it already registered.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(resource->data, resource->size);
    wxImage image(stream, wxBITMAP_TYPE_PNG);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

wxIcon ResourceIcon(const wxString& name)
{
    // An unknown name has already been logged by ResourceBitmap, while data that does not decode
    // gives an empty bitmap with no log; either way the icon stays empty.
    wxIcon icon;
    const wxBitmap bitmap = ResourceBitmap(name);
    if (bitmap.IsOk())
        icon.CopyFromBitmap(bitmap);
    return icon;
}
