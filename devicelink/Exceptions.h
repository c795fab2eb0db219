#pragma once

#include "KZRObject.h"

#include <exception>
#include <string>

class wxString;

namespace kzrutil {

// Every failure of the library travels as one of these, thrown by value and
// caught by reference. The message is UTF-8; getMessage converts on demand.
class Throwable : public CKZRObject, public std::exception {
public:
    explicit Throwable(const char* message, int code = -1);
    Throwable(const Throwable& other);
    Throwable& operator=(const Throwable& other);
    ~Throwable() override = default;

    const char* getClassName() const override { return "Throwable"; }
    virtual const wchar_t* getMessage();
    virtual int getCode() const { return m_code; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
    int m_code;
    std::wstring m_wideMessage; // cache filled by getMessage
};

class Exception : public Throwable {
public:
    explicit Exception(const wxString& message, int code = -1);
    const char* getClassName() const override { return "Exception"; }
};

class IOException : public Exception {
public:
    explicit IOException(const wxString& message, int code = -1);
    const char* getClassName() const override { return "IOException"; }
};

// UTF-8 to wide text; invalid input maps each byte to one character, bytes
// 0x80..0xFF becoming 0xFF80..0xFFFF as a sign-extended 16-bit value would.
std::wstring DecodeMessageText(const std::string& utf8);

} // namespace kzrutil

namespace lumora {

// Failure of the device link; the code is the type (0 device-reported link
// error, 1 invalid response, 2 corrupt interface firmware, 3 receive timeout).
class CLinkException : public kzrutil::IOException {
public:
    explicit CLinkException(int type);
    CLinkException(int type, const std::string& detail);
    // A message of its own, code -1, passed as it is.
    explicit CLinkException(const wxString& message);
    const char* getClassName() const override { return "CLinkException"; }
};

} // namespace lumora
