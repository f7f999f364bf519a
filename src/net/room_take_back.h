#pragma once
// Whom a full room takes room back from, given what it counts and the claim
// that asks: nothing here changes the counts or ends a claim (the room does,
// under its lock, with what this chose).
//
// A claim may take room back in a bound shared by many (the room in all, the
// part open to holders without a user, the part large claims may take) only
// when, with what it asks, its client holds no more than its fair part of
// that bound: the bound divided among the clients holding some of it, the
// claimant among them. Beside the users, holders without a user count
// together as one client (however many addresses they come from, a user's
// fair part stays as it is), except in their own part, where each address
// is one. The room then comes from the client that holds the most beyond its
// fair part: its slowest claim still arriving (fewest bytes a second since
// it began to arrive) first. Whether that makes room for every bound that is
// short is decided before anyone is chosen: when it does not, no one is.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "net/room_accounting.h"

namespace net {

class TakeBackPlanner {
public:
    using Clock = std::chrono::steady_clock;

    explicit TakeBackPlanner(const RoomAccounting& counts) : counts_(counts) {}

    // Whether `claimant`'s client, with `n` more bytes counted in `b` (a
    // bound shared by many), holds no more than its fair part of it.
    bool WithinFairPart(const ClaimCounts& claimant, Bound b, int64_t n) const;

    // The claims to take back so that `need` more bytes for `claimant` fit
    // in every bound, slowest of the client most beyond its fair part first:
    // none when they fit as things stand. nullopt when taking back cannot
    // make them fit: its client's own share is short, it would hold more
    // than its fair part of a bound that is short, or what those beyond
    // their fair part have arriving does not make the room. Its cost, however
    // many are taken back: one pass over the clients and their arriving
    // claims, a sort of those claims, a look at each client for each bound
    // that is short, and a step of a heap for each claim taken back.
    std::optional<std::vector<ClaimCounts*>> ClaimsToTakeBack(const ClaimCounts& claimant, int64_t need,
                                                             Clock::time_point now) const;

private:
    const RoomAccounting& counts_;
};

}  // namespace net
