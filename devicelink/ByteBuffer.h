#pragma once

#include "KZRObject.h"

#include <cstdint>
#include <string>

// Owned byte array with an exact size. Appends reallocate to the exact new
// size; copies are deep.
class CByteBuffer : public CKZRObject {
public:
    CByteBuffer() = default;
    explicit CByteBuffer(uint32_t n);
    explicit CByteBuffer(const std::string& bytes);
    CByteBuffer(const CByteBuffer& other);
    CByteBuffer(CByteBuffer&& other) noexcept;
    CByteBuffer& operator=(const CByteBuffer& other);
    CByteBuffer& operator=(CByteBuffer&& other) noexcept;
    ~CByteBuffer() override;

    unsigned char* Data() const { return m_data; }
    uint32_t Size() const { return m_size; }

    unsigned char* At(uint32_t index) const;
    void Append(const unsigned char* data, uint32_t len);
    void Append(const CByteBuffer& other, uint32_t len);

private:
    void Assign(const unsigned char* data, uint32_t len);

    unsigned char* m_data = nullptr;
    uint32_t m_size = 0;
};
