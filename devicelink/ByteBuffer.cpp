/*
 * Keeps an owned byte array whose size always equals its allocation. Copies go through Assign into
 * a fresh array, moves hand the pointer over and leave the source empty, and Append builds a new
 * array of the exact combined size each time. Sizes are uint32_t, and every overflow or bad index
 * throws kzrutil::Exception instead of wrapping.
 */
#include "ByteBuffer.h"

#include "Exceptions.h"

#include <wx/string.h>

#include <cstring>
#include <limits>

// The trailing () zero-fills the new array; a size of 0 keeps the pointer null.
CByteBuffer::CByteBuffer(uint32_t n)
    : m_data(n ? new unsigned char[n]() : nullptr), m_size(n)
{
}

CByteBuffer::CByteBuffer(const std::string& bytes)
{
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        throw kzrutil::Exception("buffer size overflow");
    // An empty string leaves the buffer null with size 0, because Assign does nothing for a zero
    // length.
    Assign(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

CByteBuffer::CByteBuffer(const CByteBuffer& other)
    : CKZRObject(other)
{
    Assign(other.m_data, other.m_size);
}

CByteBuffer::CByteBuffer(CByteBuffer&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size)
{
    other.m_data = nullptr;
    other.m_size = 0;
}

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other)
{
    // Comparing pointers also catches self-assignment. Two empty buffers both hold null, so that
    // case returns early too, which is harmless.
    if (other.m_data == m_data)
        return *this;
    // The fields are cleared first because Assign leaves them untouched for an empty source;
    // without this, copying an empty buffer would keep a freed pointer.
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
    Assign(other.m_data, other.m_size);
    return *this;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& other) noexcept
{
    if (this != &other) {
        delete[] m_data;
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

CByteBuffer::~CByteBuffer()
{
    delete[] m_data;
}

void CByteBuffer::Assign(const unsigned char* data, uint32_t len)
{
    // Callers must have set m_data to null and m_size to 0 beforehand, since this early return
    // leaves them as they are.
    if (!data || len == 0)
        return;
    m_data = new unsigned char[len];
    std::memcpy(m_data, data, len);
    m_size = len;
}

unsigned char* CByteBuffer::At(uint32_t index) const
{
    if (index >= m_size)
        throw kzrutil::Exception("buffer index out of range");
    return m_data + index;
}

void CByteBuffer::Append(const unsigned char* data, uint32_t len)
{
    if (!data || len == 0)
        return;
    // Written as a subtraction so the check itself cannot wrap: with m_size 4294967290 and len 10,
    // max - m_size is 5, so it throws.
    if (len > std::numeric_limits<uint32_t>::max() - m_size)
        throw kzrutil::Exception("buffer size overflow");
    auto* grown = new unsigned char[m_size + len];
    if (m_size)
        std::memcpy(grown, m_data, m_size);
    std::memcpy(grown + m_size, data, len);
    delete[] m_data;
    m_data = grown;
    m_size += len;
}

void CByteBuffer::Append(const CByteBuffer& other, uint32_t len)
{
    if (len == 0)
        return;
    // Append frees m_data, so appending a buffer to itself would copy from freed memory.
    if (other.m_data == m_data)
        throw kzrutil::Exception("buffer cannot be appended to itself");
    // Only the first len bytes of other are appended, and len may not exceed its size.
    if (len > other.m_size)
        throw kzrutil::Exception("invalid buffer length specified");
    Append(other.m_data, len);
}
