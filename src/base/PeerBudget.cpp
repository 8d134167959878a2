/*
 * Counts places per address and in total, and hands each out as a slot that returns it on reset or
 * destruction. claim and release change both counts under one lock, so all stays the sum of the
 * entries in held. A slot points back to its budget, which must therefore outlive it. The last
 * part limits messages per address with a table of its own.
 */
#include "base/PeerBudget.h"

#include <utility>

BudgetSlot PeerBudget::claim(const String& address, int total)
{
    std::string key(address.view());
    std::lock_guard<std::mutex> guard(lock);
    auto it = held.find(key);
    int mine = it == held.end() ? 0 : it->second;
    if (all >= total || mine >= perAddress)
        return BudgetSlot();
    ++all;
    // The map copies key here, before the move below empties it.
    held[key] = mine + 1;
    return BudgetSlot(this, std::move(key));
}

void PeerBudget::release(const std::string& address)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = held.find(address);
    if (it == held.end())
        return;
    --all;
    // Entries at zero are removed, so the map holds only addresses with a place in use.
    if (--it->second == 0)
        held.erase(it);
}

int PeerBudget::count() const
{
    std::lock_guard<std::mutex> guard(lock);
    return all;
}

int PeerBudget::countOf(const String& address) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = held.find(std::string(address.view()));
    return it == held.end() ? 0 : it->second;
}

BudgetSlot::BudgetSlot(BudgetSlot&& other) noexcept
    : budget(std::exchange(other.budget, nullptr)), address(std::move(other.address))
{
}

BudgetSlot& BudgetSlot::operator=(BudgetSlot&& other) noexcept
{
    if (this != &other) {
        reset();
        budget = std::exchange(other.budget, nullptr);
        address = std::move(other.address);
    }
    return *this;
}

// Clearing the pointer first makes a second reset, or the destructor after it, do nothing; a place
// is given back once.
void BudgetSlot::reset()
{
    if (budget != nullptr)
        std::exchange(budget, nullptr)->release(address);
}

PeerBudgets& peerBudgets()
{
    static PeerBudgets budgets;
    return budgets;
}

// Compares whole clock seconds, not elapsed time: messages at 10.9 s and 11.0 s are both due.
bool OncePerSecond::due(const String& address)
{
    time_t now = ::time(nullptr);
    std::string key(address.view());
    std::lock_guard<std::mutex> guard(lock);
    // Addresses whose second has passed are forgotten once many are kept.
    if (last.size() >= kept) {
        for (auto it = last.begin(); it != last.end();)
            it = it->second < now ? last.erase(it) : std::next(it);
        // Within one second from more addresses than kept: the rest of
        // that second goes unlogged rather than unbounded.
        if (last.size() >= kept && last.find(key) == last.end())
            return false;
    }
    auto [it, added] = last.emplace(key, now);
    if (added)
        return true;
    if (it->second == now)
        return false;
    it->second = now;
    return true;
}
