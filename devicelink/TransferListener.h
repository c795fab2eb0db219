#pragma once

// Per-byte observer of an XMODEM transfer, called on the sending thread.
class CTransferListener {
public:
    virtual void OnByteSent() = 0;
    virtual void OnByteReceived() = 0;
    // Never called by the sender.
    virtual void OnBeforeWrite() {}
    virtual void OnBeforeRead() {}

protected:
    ~CTransferListener() = default;
};
