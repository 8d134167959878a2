#pragma once

#include "base/String.h"

// Every failure travels as an Exception, thrown by value and caught by const
// reference. Its message is a complete phrase: on the client protocol it
// becomes the command's "ERR " reply, so these texts are part of the protocol.
class Exception {
public:
    // printf-style; the message keeps at most 4095 characters.
    explicit Exception(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    explicit Exception(const String& message);
    explicit Exception(String&& message);

    const String& getMessage() const { return message; }
    const char* what() const { return message.c_str(); }
    // HTML help text for configuration problems; empty otherwise.
    const String& getDetail() const { return detail; }
    Exception& withDetail(const String& help)
    {
        detail = help;
        return *this;
    }

private:
    String message;
    String detail;
};

// Thrown by the configuration lookup when a key is missing.
class NoSuchElementException : public Exception {
public:
    using Exception::Exception;
};
