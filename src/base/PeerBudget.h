#pragma once

#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "base/String.h"

// A budget of connections counted by the peer's address: at most `total`
// of all addresses together, at most `perAddress` of one. A claim that
// would go beyond either is refused, so one address cannot take the places
// of all. Places are held by BudgetSlot and given back when it goes.
class BudgetSlot;
class PeerBudget {
public:
    explicit PeerBudget(int perAddress) : perAddress(perAddress) {}
    PeerBudget(const PeerBudget&) = delete;
    PeerBudget& operator=(const PeerBudget&) = delete;

    // A place for address, or an empty slot when the budget is used up.
    BudgetSlot claim(const String& address, int total);
    int count() const;
    int countOf(const String& address) const;
    const int perAddress;

private:
    friend class BudgetSlot;
    void release(const std::string& address);

    mutable std::mutex lock;
    std::map<std::string, int> held;
    int all = 0;
};

class BudgetSlot {
public:
    BudgetSlot() = default;
    ~BudgetSlot() { reset(); }
    BudgetSlot(BudgetSlot&& other) noexcept;
    BudgetSlot& operator=(BudgetSlot&& other) noexcept;
    BudgetSlot(const BudgetSlot&) = delete;
    BudgetSlot& operator=(const BudgetSlot&) = delete;

    explicit operator bool() const { return budget != nullptr; }
    // Gives the place back now.
    void reset();

private:
    friend class PeerBudget;
    BudgetSlot(PeerBudget* budget, std::string address) : budget(budget), address(std::move(address)) {}
    PeerBudget* budget = nullptr;
    std::string address;
};

// The budgets of the connections that are not client-protocol connections
// yet (those count in the connection registry and are bounded by
// maxOpenConnections at their greeting):
struct PeerBudgets {
    // Accepted connections whose peer has not said anything yet: silent
    // clients during their 10 seconds, and browsers before their first bytes.
    PeerBudget dispatch{8};
    // Browser connections, from their first word (not "TAVP") until they are
    // closed; per address unbounded, since one browser loads a page's parts
    // together.
    PeerBudget browsers{1 << 30};
    // Requests whose head or form body is still on its way.
    PeerBudget unfinished{8};
};
PeerBudgets& peerBudgets();

// Whether a message about address is due: true at most once a second for
// one address, so that a flood of refusals writes one line a second, not
// one a connection. Remembers a bounded number of addresses.
class OncePerSecond {
public:
    bool due(const String& address);
    static constexpr size_t kept = 1024;

private:
    std::mutex lock;
    std::map<std::string, time_t> last;
};
