/*
 * Keeps a room's byte counts in step as claims grow, empty and start or stop arriving. Add and
 * DropAll move the same bytes through the room totals, the per-address and per-user maps and the
 * claim's client entry, so each claim's additions must be undone by its DropAll. The check methods
 * only read these counts: the share bound first, then the shared bounds in kSharedBounds order. A
 * client entry appears on the first Add or StartArriving and goes once it holds nothing and has
 * nothing arriving.
 */
#include "net/room_accounting.h"

#include <algorithm>

namespace net {

namespace {

// Takes `n` from a count of `key`; the count goes once nothing is left.
template <typename Map, typename Key>
void Subtract(Map& counts, const Key& key, int64_t n) {
    // Erasing at zero or below keeps only keys that still hold bytes; a key not in the map is left
    // alone.
    if (auto it = counts.find(key); it != counts.end() && (it->second -= n) <= 0) counts.erase(it);
}

template <typename Map, typename Key>
int64_t CountOf(const Map& counts, const Key& key) {
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

int64_t RoomAccounting::HeldByUser(int32_t user) const { return CountOf(byUser_, user); }

int64_t RoomAccounting::HeldAgainstShare(const Holder& h) const {
    // An empty address or user 0 adds nothing; with the address holding 300 and the user 500, the
    // share sees 500.
    return std::max(h.address.empty() ? 0 : CountOf(byAddress_, h.address), h.user == 0 ? 0 : CountOf(byUser_, h.user));
}

int64_t RoomAccounting::DeclaredByUser(int32_t user) const { return CountOf(byUserDeclared_, user); }

int64_t RoomAccounting::GrowthCountedIn(Bound b, const ClaimCounts& c, int64_t n) const {
    // Large growth depends on what the claim already holds: with modestClaim 100, a claim at 80
    // growing by 30 counts 110, since all its bytes cross at once.
    return b == Bound::Large ? bounds_.BytesCountedAsLarge(c.Size(), n) : CountedIn(b, c.Open(), n, 0);
}

Bound RoomAccounting::FirstBoundExceeded(const ClaimCounts& c, int64_t n) const {
    if (HeldAgainstShare(c.holder) + n > bounds_.share) return Bound::Share;
    for (const Bound b : kSharedBounds)
        if (Exceeds(b, c, n)) return b;
    return Bound::None;
}

void RoomAccounting::Add(ClaimCounts& c, int64_t n) {
    const Holder& h = c.holder;
    const int64_t large = bounds_.BytesCountedAsLarge(c.Size(), n);
    used_ += n;
    usedLarge_ += large;
    if (h.user == 0) usedOpen_ += n;
    if (!h.address.empty()) byAddress_[h.address] += n;
    if (h.user != 0) byUser_[h.user] += n;
    ClientCounts& k = clients_[c.client];
    k.open = c.Open();
    k.held += n;
    k.large += large;
    c.size.store(c.Size() + n, std::memory_order_relaxed);
}

void RoomAccounting::DropAll(ClaimCounts& c) {
    if (const int64_t n = c.Size(); n > 0) {
        const Holder& h = c.holder;
        // A claim's bytes count as large all together or not at all.
        const int64_t large = bounds_.BytesCountedAsLarge(0, n);
        used_ -= n;
        // Add counted held+n at the crossing and n after it, so with modestClaim 100, adds of 80,
        // 30 and 10 counted 0+110+10; recomputing from 0 gives the same 120.
        usedLarge_ -= large;
        if (h.user == 0) usedOpen_ -= n;
        if (!h.address.empty()) Subtract(byAddress_, h.address, n);
        if (h.user != 0) Subtract(byUser_, h.user, n);
        if (auto it = clients_.find(c.client); it != clients_.end()) {
            it->second.held -= n;
            it->second.large -= large;
        }
        c.size.store(0, std::memory_order_relaxed);
    }
    // Runs even for an empty claim, so its client's entry can go once nothing else holds or
    // arrives there.
    ForgetIfIdle(c.client);
}

void RoomAccounting::Declare(ClaimCounts& c, int64_t declared) {
    // Only claims with a user and positive amounts count, so DropDeclared never subtracts from
    // user 0.
    if (c.holder.user == 0 || declared <= 0) return;
    byUserDeclared_[c.holder.user] += declared;
    c.declared += declared;
}

void RoomAccounting::DropDeclared(ClaimCounts& c) {
    if (c.declared <= 0) return;
    Subtract(byUserDeclared_, c.holder.user, c.declared);
    c.declared = 0;
}

void RoomAccounting::StartArriving(ClaimCounts& c, std::chrono::steady_clock::time_point now) {
    c.arrivingSince = now;
    ClientCounts& k = clients_[c.client];
    k.open = c.Open();
    // The set keeps a raw pointer until StopArriving, so the claim must stop arriving before it is
    // destroyed.
    k.arriving.insert(&c);
}

void RoomAccounting::StopArriving(ClaimCounts& c) {
    if (auto it = clients_.find(c.client); it != clients_.end()) it->second.arriving.erase(&c);
    ForgetIfIdle(c.client);
}

void RoomAccounting::ForgetIfIdle(const std::string& client) {
    if (auto it = clients_.find(client); it != clients_.end() && it->second.held <= 0 && it->second.arriving.empty())
        clients_.erase(it);
}

}  // namespace net
