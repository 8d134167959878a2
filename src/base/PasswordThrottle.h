#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/String.h"

// Slows down password guessing, address by address: the configuration
// pages' password and the logins of the client protocol (PAM included).
// The first few failures of an address cost nothing; after them each try
// from that address waits its turn, longer after every failure (a quarter
// of a second, doubling up to four seconds). Tries on several connections
// of one address take their turns one after the other, and a try whose
// turn would be further away than the longest wait is turned away
// unchecked. A success resets the address; an address whose last failure
// is a quarter of an hour old is forgotten. Other addresses are not
// affected at all.
//
// The wait is served by the trying connection's own thread with no lock
// held (awaitPasswordTurn), so neither the other logins nor the forms wait.
class PasswordThrottle {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int freeFailures = 3;
    static constexpr int firstDelayMilliseconds = 250;
    static constexpr int longestDelayMilliseconds = 4000;
    static constexpr int forgetSeconds = 900;
    static constexpr std::size_t keptAddresses = 4096;

    // When a try of address may be checked (now when it has no failures to
    // pay for); nothing when it is turned away.
    std::optional<Clock::time_point> turn(const String& address, Clock::time_point now);
    // A checked try failed. True when this failure starts the waiting (the
    // caller says so in the log, once).
    bool failed(const String& address, Clock::time_point now);
    void succeeded(const String& address);
    // The wait before the next try after `failures` failures.
    static Clock::duration delayAfter(int failures);

    static PasswordThrottle& process();

private:
    struct Record {
        int failures = 0;
        Clock::time_point lastTurn;
        Clock::time_point lastFailure;
    };
    void forgetOld(Clock::time_point now);

    std::mutex lock;
    std::map<std::string, Record> records;
};

// Waits for the turn of a password try of address, outside every lock;
// false when the try is turned away.
bool awaitPasswordTurn(const String& address);
// The outcome of a checked password try of address (failures are logged
// when the address starts to wait).
void passwordTried(const String& address, bool right);
