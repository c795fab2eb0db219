#pragma once

namespace kzrutil {

// Root of the library's class family.
class CKZRObject {
public:
    CKZRObject() = default;
    CKZRObject(const CKZRObject&) {}
    CKZRObject& operator=(const CKZRObject&) { return *this; }
    virtual ~CKZRObject() = default;
    virtual const char* getClassName() const { return "CKZRObject"; }
};

} // namespace kzrutil

using kzrutil::CKZRObject;
