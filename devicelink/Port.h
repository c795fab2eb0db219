#pragma once

#include "KZRObject.h"

// A byte port: opens a transport, writes byte strings, reads exact counts.
class CPort : public CKZRObject {
public:
    virtual void SetTimeout(int milliseconds) = 0;
    // The read timeout in force, in milliseconds.
    virtual int Timeout() const = 0;
    // Failures throw kzrutil::IOException.
    virtual void Open() = 0;
    // Closing a closed port does nothing.
    virtual void Close() = 0;
    // All or nothing: count bytes, or 0 with everything received so far kept
    // for the next Read.
    virtual int Read(unsigned char* buffer, unsigned count) = 0;
    virtual int Write(const unsigned char* data, int count) = 0;

    // After a device restart: closes, then tries to open the port again.
    bool WaitForReconnection();
};
