#pragma once

#include <functional>
#include <string>

#include "base/Exception.h"

// The message of the Exception an action throws, or "(no exception)". For
// unit tests, which link the server's code.
inline std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.getMessage().str();
    }
    return "(no exception)";
}
