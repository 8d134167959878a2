/*
 * Keeps a failure record per address and turns it into a waiting time before the next password
 * check. A caller first goes through awaitPasswordTurn, checks the password only if that returns
 * true, and then reports the outcome with passwordTried, which updates the record the next turn is
 * computed from. All callers share one process-wide table, guarded by its lock.
 */
#include "base/PasswordThrottle.h"

#include <algorithm>
#include <thread>

#include "base/Log.h"

PasswordThrottle::Clock::duration PasswordThrottle::delayAfter(int failures)
{
    if (failures < freeFailures)
        return Clock::duration::zero();
    // The third failure gives 250 ms, the fourth 500, the seventh 4000, and later ones stay there.
    // Capping the shift at 16 keeps the product from overflowing however high the count grows.
    int doublings = std::min(failures - freeFailures, 16);
    long ms = std::min<long>(longestDelayMilliseconds, static_cast<long>(firstDelayMilliseconds) << doublings);
    return std::chrono::milliseconds(ms);
}

std::optional<PasswordThrottle::Clock::time_point> PasswordThrottle::turn(const String& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = records.find(std::string(address.view()));
    if (it == records.end())
        return now;
    Record& r = it->second;
    if (now - r.lastFailure > std::chrono::seconds(forgetSeconds)) {
        records.erase(it);
        return now;
    }
    // Turns queue behind the last one handed out. With a delay of 1 s and lastTurn equal to now,
    // four simultaneous tries get 1, 2, 3 and 4 s; a fifth would get 5 s and is refused without
    // moving lastTurn, so refused tries do not lengthen the queue.
    Clock::time_point at = std::max(now, r.lastTurn + delayAfter(r.failures));
    if (at - now > std::chrono::milliseconds(longestDelayMilliseconds))
        return std::nullopt;
    r.lastTurn = at;
    return at;
}

bool PasswordThrottle::failed(const String& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(lock);
    std::string key(address.view());
    auto it = records.find(key);
    if (it == records.end()) {
        if (records.size() >= keptAddresses)
            forgetOld(now);
        it = records.emplace(key, Record{0, now, now}).first;
    }
    Record& r = it->second;
    ++r.failures;
    r.lastFailure = now;
    // The next delay counts from this failure, but turns already promised to waiting tries are not
    // pulled back.
    r.lastTurn = std::max(r.lastTurn, now);
    return r.failures == freeFailures;
}

void PasswordThrottle::succeeded(const String& address)
{
    std::lock_guard<std::mutex> guard(lock);
    records.erase(std::string(address.view()));
}

// Called with the lock held; on return there is room for one new record.
void PasswordThrottle::forgetOld(Clock::time_point now)
{
    for (auto it = records.begin(); it != records.end();)
        it = now - it->second.lastFailure > std::chrono::seconds(forgetSeconds) ? records.erase(it) : std::next(it);
    if (records.size() < keptAddresses)
        return;
    // Still full of recent ones: the address that failed longest ago goes.
    auto oldest = std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.second.lastFailure < b.second.lastFailure;
    });
    records.erase(oldest);
}

PasswordThrottle& PasswordThrottle::process()
{
    static PasswordThrottle throttle;
    return throttle;
}

bool awaitPasswordTurn(const String& address)
{
    auto at = PasswordThrottle::process().turn(address, PasswordThrottle::Clock::now());
    if (!at)
        return false;
    // The lock was released when turn returned; a time already reached does not wait.
    std::this_thread::sleep_until(*at);
    return true;
}

void passwordTried(const String& address, bool right)
{
    PasswordThrottle& throttle = PasswordThrottle::process();
    if (right) {
        throttle.succeeded(address);
        return;
    }
    if (throttle.failed(address, PasswordThrottle::Clock::now()))
        logWrite(logConnections, String()
                                     .append(PasswordThrottle::freeFailures)
                                     .append(" failed passwords from ")
                                     .append(address)
                                     .append(": each further try from there waits longer"));
}
