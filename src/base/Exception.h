#pragma once

#include <exception>

#include "base/String.h"

// Every failure travels as an Exception, thrown by value and caught by const
// reference. Its message is a complete phrase: on the client protocol it
// becomes the command's "ERR " reply, so these texts are part of the protocol.
// A failure that some caller decides on has a type of its own (below and
// beside the code that throws it): callers catch that type, never a text.
class Exception : public std::exception {
public:
    // printf-style; the message keeps at most 4095 characters.
    explicit Exception(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    explicit Exception(const String& message);
    explicit Exception(String&& message);

    const String& getMessage() const { return message; }
    const char* what() const noexcept override { return message.c_str(); }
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

// A wait for a peer or a child's output ran out of its time: "timeout".
class TimeoutException : public Exception {
public:
    TimeoutException() : Exception(String("timeout")) {}
};
