#include "net/room_take_back.h"

#include <algorithm>
#include <array>
#include <queue>
#include <string>
#include <utility>

namespace net {

namespace {

size_t IndexOf(Bound b) { return b == Bound::Capacity ? 0 : b == Bound::Open ? 1 : 2; }

// Holders without a user take one part together beside the users, except in
// the part open to them, where each address takes its own.
bool GroupsHoldersWithoutUser(Bound b) { return b != Bound::Open; }

// How a bound is divided: among how many clients, and what the claimant's
// side holds of it (its client's, or all holders' without a user where they
// count as one).
struct Parts {
    int64_t clients = 0;
    int64_t claimantHolds = 0;
    int64_t FairPart(int64_t limit) const { return limit / clients; }
};

// The parts of bound `b`; `forEachClient(visit)` calls visit(isClaimant,
// open, bytes counted in `b`) for each client.
template <typename ForEachClient>
Parts PartsOf(Bound b, bool claimantOpen, ForEachClient&& forEachClient) {
    const bool grouped = GroupsHoldersWithoutUser(b);
    Parts p;
    int64_t group = 0;
    forEachClient([&](bool isClaimant, bool open, int64_t counted) {
        if (counted <= 0) return;
        if (grouped && open) {
            group += counted;
            return;
        }
        ++p.clients;
        if (isClaimant) p.claimantHolds = counted;
    });
    if (group > 0) ++p.clients;
    if (grouped && claimantOpen) p.claimantHolds = group;
    if (p.claimantHolds == 0) ++p.clients;  // the claimant, about to hold some
    return p;
}

// A claim that may be taken back, as it stood when the plan began.
struct Candidate {
    ClaimCounts* claim;
    size_t owner;  // its client's place in the tallies
    int64_t size;
    int64_t large;  // of its size, what counts as large
    double rate;    // bytes arrived per clock tick since it began to arrive
    bool taken = false;
};

// A client's counts as the plan goes, and its claims that may be taken back.
struct Tally {
    bool open;
    bool claimant;
    int64_t held;
    int64_t large;
    std::vector<size_t> claims;  // candidates, slowest first
};

}  // namespace

bool TakeBackPlanner::WithinFairPart(const ClaimCounts& claimant, Bound b, int64_t n) const {
    const Parts p = PartsOf(b, claimant.Open(), [&](const auto& visit) {
        for (const auto& [key, k] : counts_.Clients())
            visit(key == claimant.client, k.open, CountedIn(b, k.open, k.held, k.large));
    });
    return p.claimantHolds + n <= p.FairPart(counts_.Bounds().Limit(b));
}

std::optional<std::vector<ClaimCounts*>> TakeBackPlanner::ClaimsToTakeBack(const ClaimCounts& claimant, int64_t need,
                                                                          Clock::time_point now) const {
    std::vector<ClaimCounts*> plan;
    const Bound first = counts_.FirstBoundExceeded(claimant, need);
    if (first == Bound::None) return plan;
    // Past its own share a client waits for its own claims to go.
    if (first == Bound::Share) return std::nullopt;
    const RoomBounds& bounds = counts_.Bounds();

    // The one pass: each client's counts, and the claims arriving that the
    // plan may take (not the claimant, and only those that hold some).
    std::vector<Tally> tallies;
    std::vector<Candidate> candidates;
    tallies.reserve(counts_.Clients().size());
    for (const auto& [key, k] : counts_.Clients()) {
        const bool isClaimant = key == claimant.client;
        tallies.push_back({k.open, isClaimant, k.held, k.large, {}});
        if (isClaimant) continue;
        for (ClaimCounts* c : k.arriving) {
            const int64_t size = c->Size();
            if (size <= 0) continue;
            const auto ticks = static_cast<double>((now - c->arrivingSince).count()) + 1;
            const auto arrived = static_cast<double>(c->arrived.load(std::memory_order_relaxed));
            tallies.back().claims.push_back(candidates.size());
            candidates.push_back({c, tallies.size() - 1, size, bounds.BytesCountedAsLarge(0, size), arrived / ticks});
        }
    }
    const auto slowestFirst = [&](size_t x, size_t y) { return candidates[x].rate < candidates[y].rate; };
    // Holders without a user, as one where they count together.
    const size_t group = tallies.size();
    std::vector<size_t> groupClaims;
    for (Tally& t : tallies) {
        std::sort(t.claims.begin(), t.claims.end(), slowestFirst);
        if (t.open) groupClaims.insert(groupClaims.end(), t.claims.begin(), t.claims.end());
    }
    std::sort(groupClaims.begin(), groupClaims.end(), slowestFirst);

    std::array<int64_t, 3> used{};
    for (const Bound b : kSharedBounds) used[IndexOf(b)] = counts_.UsedIn(b);

    // Bound by bound, in the order they are checked: what one frees only
    // helps the others, so a bound once made stays made.
    for (const Bound b : kSharedBounds) {
        const int64_t asked = counts_.GrowthCountedIn(b, claimant, need);
        const int64_t limit = bounds.Limit(b);
        const size_t at = IndexOf(b);
        if (asked <= 0 || used[at] + asked <= limit) continue;

        const bool grouped = GroupsHoldersWithoutUser(b);
        const auto countedOf = [&](size_t unit) {
            if (unit != group) return CountedIn(b, tallies[unit].open, tallies[unit].held, tallies[unit].large);
            int64_t sum = 0;
            for (const Tally& t : tallies)
                if (t.open) sum += CountedIn(b, true, t.held, t.large);
            return sum;
        };
        const Parts parts = PartsOf(b, claimant.Open(), [&](const auto& visit) {
            for (const Tally& t : tallies) visit(t.claimant, t.open, CountedIn(b, t.open, t.held, t.large));
        });
        // The fair part stays as it is until the bound is made: a client
        // leaves the bound only when its last claim in it goes, taken while
        // it held more than the fair part, which is more than the claimant
        // may ask, so more than the bound still lacks.
        const int64_t fair = parts.FairPart(limit);
        if (parts.claimantHolds + asked > fair) return std::nullopt;

        // Those that may give back: each user, and each holder without a
        // user in its own part; elsewhere all of those together, unless the
        // claimant is one of them.
        // (counted in b, unit), the most first; only while beyond the fair part.
        std::priority_queue<std::pair<int64_t, size_t>> beyond;
        for (size_t u = 0; u < tallies.size(); ++u) {
            const Tally& t = tallies[u];
            if (t.claimant || (grouped && t.open) || t.claims.empty()) continue;
            if (const int64_t v = countedOf(u); v > fair) beyond.emplace(v, u);
        }
        if (grouped && !claimant.Open() && !groupClaims.empty())
            if (const int64_t v = countedOf(group); v > fair) beyond.emplace(v, group);

        std::vector<size_t> next(tallies.size() + 1, 0);  // each unit's next claim to look at
        while (used[at] + asked > limit) {
            if (beyond.empty()) return std::nullopt;
            auto [v, unit] = beyond.top();
            beyond.pop();
            const std::vector<size_t>& claims = unit == group ? groupClaims : tallies[unit].claims;
            size_t& i = next[unit];
            while (i < claims.size() &&
                   (candidates[claims[i]].taken || (b == Bound::Large && candidates[claims[i]].large <= 0)))
                ++i;
            if (i == claims.size()) continue;  // nothing of it that counts here still arrives
            Candidate& c = candidates[claims[i]];
            Tally& owner = tallies[c.owner];
            c.taken = true;
            plan.push_back(c.claim);
            used[IndexOf(Bound::Capacity)] -= c.size;
            if (owner.open) used[IndexOf(Bound::Open)] -= c.size;
            used[IndexOf(Bound::Large)] -= c.large;
            owner.held -= c.size;
            owner.large -= c.large;
            v -= CountedIn(b, owner.open, c.size, c.large);
            if (v > fair) beyond.emplace(v, unit);
        }
    }
    return plan;
}

}  // namespace net
