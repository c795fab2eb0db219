/*
 * Raw read access to a memory stream's bytes and length; an empty stream yields a pointer to a
 * static zero byte, so callers never see null.
 */
#pragma once

#include <wx/mstream.h>

#include <cstddef>

// The bytes a memory stream holds, contiguous; never null.
inline const unsigned char* MemoryStreamBytes(wxMemoryOutputStream& stream)
{
    static const unsigned char none = 0;
    if (stream.GetLength() == 0)
        return &none;
    return static_cast<const unsigned char*>(stream.GetOutputStreamBuffer()->GetBufferStart());
}

inline size_t MemoryStreamSize(const wxMemoryOutputStream& stream)
{
    return static_cast<size_t>(stream.GetLength());
}
