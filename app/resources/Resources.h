#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/string.h>

#include <cstddef>

// The program's images, compiled into the executable as PNG data.
struct CEmbeddedResource {
    const char* name;
    const unsigned char* data;
    size_t size;
};

extern const CEmbeddedResource kEmbeddedResources[];

// An empty bitmap or icon when the name is unknown or the data does not decode.
wxBitmap ResourceBitmap(const wxString& name);
wxIcon ResourceIcon(const wxString& name);
