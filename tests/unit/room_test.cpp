// Rooms: what they count (room_accounting.h), whom a full one takes room
// back from (room_take_back.h), and the two together with the claims that
// hold them (room.h), all on one thread. A claim that finds the room full
// takes room back only when what can be taken back makes the room.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/room.h"
#include "net/room_accounting.h"
#include "net/room_take_back.h"

namespace {

using namespace std::chrono_literals;
using net::Bound;
using net::ClaimCounts;
using net::Holder;
using net::Room;
using net::RoomAccounting;
using net::RoomBounds;
using net::TakeBackPlanner;
using Clock = std::chrono::steady_clock;

// Who holds: a user (at an address of its own), or, with user 0, a holder
// without a user at `address`.
struct Who {
    int32_t user;
    const char* address = "";
    Holder AsHolder() const {
        return user != 0 ? Holder{"10.0.0." + std::to_string(user), user} : Holder{address, 0};
    }
};

RoomBounds Bounds(int64_t capacity, int64_t share, int64_t openPart, int64_t modest = 0, int64_t largePart = 0) {
    RoomBounds b;
    b.capacity = capacity;
    b.share = share;
    b.openPart = openPart;
    b.modestClaim = modest;
    b.largePart = modest > 0 ? largePart : capacity;
    return b;
}

// --- the accounting ----------------------------------------------------------

TEST(RoomAccounting, CountsFollowTakesGrowsAndDrops) {
    // Capacity 100, share 40, open part 50, claims above 10 large.
    const RoomBounds bounds = Bounds(100, 40, 50, 10, 60);
    // Users 1 and 2 come from one address; two holders without a user.
    const Holder user1{"10.0.0.1", 1}, user2{"10.0.0.1", 2}, openA{"10.1.0.1", 0}, openB{"10.1.0.2", 0};
    struct Step {
        int claim;  // index into the claims below
        int64_t add;  // bytes added; 0: the claim drops all it holds
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        int64_t used, open, large;
        int64_t user1Held, user1AgainstShare, user2AgainstShare;
        size_t clients;
    } cases[] = {
        {"a small claim counts in all, for its user and its address", {{0, 8}}, 8, 0, 0, 8, 8, 8, 1},
        {"growing past the modest size, all it holds counts as large", {{0, 8}, {0, 5}}, 13, 0, 13, 13, 13, 13, 1},
        {"growing further, only the new bytes", {{0, 8}, {0, 5}, {0, 4}}, 17, 0, 17, 17, 17, 17, 1},
        {"claims of one client add up, each large or not on its own",
         {{0, 8}, {1, 11}}, 19, 0, 11, 19, 19, 19, 1},
        {"two users at one address: each user's own, the address's together",
         {{0, 10}, {2, 20}}, 30, 0, 20, 10, 30, 30, 2},
        {"holders without a user count in the open part, each address a client",
         {{3, 20}, {4, 5}}, 25, 25, 20, 0, 0, 0, 2},
        {"a dropped claim gives back all it held, everywhere",
         {{0, 8}, {0, 5}, {3, 20}, {0, 0}}, 20, 20, 20, 0, 0, 0, 1},
        {"the last claim of each client dropped leaves nothing counted",
         {{0, 8}, {3, 20}, {0, 0}, {3, 0}}, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        RoomAccounting counts(bounds);
        ClaimCounts a(user1), b(user1), c(user2), d(openA), e(openB);
        ClaimCounts* claims[] = {&a, &b, &c, &d, &e};
        for (const Step& s : tc.steps) {
            if (s.add > 0) counts.Add(*claims[s.claim], s.add);
            else counts.DropAll(*claims[s.claim]);
        }
        EXPECT_EQ(counts.UsedIn(Bound::Capacity), tc.used);
        EXPECT_EQ(counts.UsedIn(Bound::Open), tc.open);
        EXPECT_EQ(counts.UsedIn(Bound::Large), tc.large);
        EXPECT_EQ(counts.HeldByUser(1), tc.user1Held);
        EXPECT_EQ(counts.HeldAgainstShare(user1), tc.user1AgainstShare);
        EXPECT_EQ(counts.HeldAgainstShare(user2), tc.user2AgainstShare);
        EXPECT_EQ(counts.Clients().size(), tc.clients);
        int64_t held = 0;
        for (const auto& [key, k] : counts.Clients()) held += k.held;
        EXPECT_EQ(held, tc.used) << "the clients' counts add up to the room's";
    }
}

TEST(RoomAccounting, FirstBoundExceededNamesTheFirstShortBoundInOrder) {
    // Capacity 100, share 40, open part 50, claims above 10 large, which
    // take 60 together.
    const RoomBounds bounds = Bounds(100, 40, 50, 10, 60);
    struct Holding {
        Who who;
        int64_t size;
    };
    const struct {
        const char* what;
        std::vector<Holding> held;
        Who asks;
        int64_t askerHolds;  // in the claim that grows
        int64_t n;
        Bound first;
    } cases[] = {
        {"room everywhere", {{{2}, 30}}, {1}, 0, 10, Bound::None},
        {"past its user's share", {{{1}, 35}}, {1}, 0, 6, Bound::Share},
        {"past its share by the claim's own bytes", {}, {1}, 35, 6, Bound::Share},
        {"past the room in all", {{{2}, 40}, {{3}, 40}, {{4}, 5}}, {1}, 0, 16, Bound::Capacity},
        {"its share and the room both: its share first", {{{1}, 35}, {{2}, 40}, {{3}, 20}}, {1}, 0, 6,
         Bound::Share},
        {"past the open part, without a user", {{{0, "a"}, 40}, {{0, "b"}, 5}}, {0, "c"}, 0, 6, Bound::Open},
        {"the open part does not bound a user", {{{0, "a"}, 40}, {{0, "b"}, 5}}, {1}, 0, 6, Bound::None},
        {"past the large part with a large claim", {{{2}, 40}, {{3}, 15}}, {1}, 0, 11, Bound::Large},
        {"a small claim passes where large ones are full", {{{2}, 40}, {{3}, 15}}, {1}, 0, 6, Bound::None},
        {"a claim growing past the modest size brings what it held", {{{2}, 40}, {{3}, 15}}, {1}, 4, 7,
         Bound::Large},
        {"the room in all and the large part: the room first", {{{2}, 40}, {{3}, 40}, {{4}, 15}}, {1}, 0, 11,
         Bound::Capacity},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        RoomAccounting counts(bounds);
        std::vector<std::unique_ptr<ClaimCounts>> claims;
        for (const Holding& h : tc.held) {
            claims.push_back(std::make_unique<ClaimCounts>(h.who.AsHolder()));
            counts.Add(*claims.back(), h.size);
        }
        ClaimCounts asker(tc.asks.AsHolder());
        if (tc.askerHolds > 0) counts.Add(asker, tc.askerHolds);
        EXPECT_EQ(counts.FirstBoundExceeded(asker, tc.n), tc.first);
    }
}

TEST(RoomAccounting, DeclarationsCountForTheirUserUntilDropped) {
    RoomAccounting counts(Bounds(100, 40, 50));
    ClaimCounts a({"10.0.0.1", 1}), b({"10.0.0.1", 1}), c({"10.0.0.2", 2}), open({"10.1.0.1", 0});
    counts.Declare(a, 30);
    counts.Declare(b, 20);
    counts.Declare(c, 5);
    counts.Declare(open, 25);
    EXPECT_EQ(counts.DeclaredByUser(1), 50);
    EXPECT_EQ(counts.DeclaredByUser(2), 5);
    EXPECT_EQ(counts.DeclaredByUser(0), 0) << "a holder without a user declares for no one";
    counts.DropDeclared(a);
    counts.DropDeclared(a);
    EXPECT_EQ(counts.DeclaredByUser(1), 20) << "a declaration goes once";
    EXPECT_EQ(counts.UsedIn(Bound::Capacity), 0) << "a declaration holds none of the room";
}

// --- whom to take back from ----------------------------------------------------

// A claim in a room laid out for the planner: arriving ones at a steady
// rate since the room's start, the others with their handlers.
struct Laid {
    const char* name;
    Who who;
    int64_t size;
    int64_t rate;  // bytes a second since it began to arrive; -1: whole, not taken back
};

// A room's accounting with the claims of `laid` in it, looked at 10 s after
// they began to arrive.
struct LaidRoom {
    RoomAccounting counts;
    std::vector<std::unique_ptr<ClaimCounts>> claims;
    std::vector<std::string> names;
    const Clock::time_point start = Clock::now();
    const Clock::time_point now = start + 10s;

    LaidRoom(const RoomBounds& bounds, const std::vector<Laid>& laid) : counts(bounds) {
        for (const Laid& l : laid) Lay(l);
    }
    ClaimCounts& Lay(const Laid& l) {
        claims.push_back(std::make_unique<ClaimCounts>(l.who.AsHolder()));
        names.push_back(l.name);
        ClaimCounts& c = *claims.back();
        if (l.size > 0) counts.Add(c, l.size);
        if (l.rate >= 0) {
            counts.StartArriving(c, start);
            c.arrived = l.rate * 10;
        }
        return c;
    }
    std::vector<std::string> Named(const std::vector<ClaimCounts*>& plan) const {
        std::vector<std::string> out;
        for (const ClaimCounts* c : plan)
            for (size_t i = 0; i < claims.size(); ++i)
                if (claims[i].get() == c) out.push_back(names[i]);
        return out;
    }
};

// The claims a plan takes back, by name; nullopt: the room cannot be made.
using Plan = std::optional<std::vector<std::string>>;
Plan Takes(std::vector<std::string> names) { return names; }

TEST(RoomTakeBackPlanner, TakesFromTheMostBeyondItsFairPartSlowestFirstOrNoOne) {
    // A room of 100 that one client may fill, open to holders without a user
    // in all; its fair part among three holders is 33, among four 25.
    const RoomBounds whole = Bounds(100, 100, 100);
    const struct {
        const char* what;
        RoomBounds bounds;
        std::vector<Laid> laid;
        Laid asks;  // the claimant: as it holds already, and arriving or not
        int64_t need;
        Plan plan;  // nullopt: the room cannot be made
    } cases[] = {
        {"room to spare: nothing taken", whole, {{"a1", {1}, 30, 1}}, {"asks", {3}, 0, 5}, 20, Takes({})},
        {"made by one claim",
         whole,
         {{"a1", {1}, 30, 1}, {"a2", {1}, 30, 100}, {"b", {2}, 40, -1}},
         {"asks", {3}, 0, 5},
         20,
         Takes({"a1"})},
        {"made by several of one client, slowest first",
         whole,
         {{"a1", {1}, 10, 5}, {"a2", {1}, 10, 1}, {"a3", {1}, 10, 3}, {"a4", {1}, 30, 100}, {"b", {2}, 40, -1}},
         {"asks", {3}, 0, 5},
         25,
         Takes({"a2", "a3", "a1"})},
        {"made by several clients, the most beyond first each time",
         whole,
         {{"a1", {1}, 15, 1}, {"a2", {1}, 15, 2}, {"a3", {1}, 15, 3},
          {"b1", {2}, 20, 1}, {"b2", {2}, 15, 0}, {"d", {4}, 20, -1}},
         {"asks", {3}, 0, 5},
         25,
         Takes({"a1", "b2"})},
        {"not made: the one beyond its fair part falls within it first",
         whole,
         {{"a1", {1}, 10, 1}, {"a2", {1}, 10, 2}, {"a3", {1}, 10, 3}, {"a4", {1}, 10, 4}, {"a5", {1}, 10, 5},
          {"a6", {1}, 10, 6}, {"b", {2}, 40, -1}},
         {"asks", {3}, 0, 5},
         33,
         std::nullopt},
        {"not made: the most beyond has only claims with their handlers",
         whole,
         {{"a", {1}, 60, -1}, {"b1", {2}, 10, 1}, {"b2", {2}, 10, 2}, {"b3", {2}, 10, 3}, {"b4", {2}, 10, 4}},
         {"asks", {3}, 0, 5},
         33,
         std::nullopt},
        {"the claimant at its fair part takes back",
         whole,
         {{"a1", {1}, 30, 1}, {"a2", {1}, 30, 2}, {"b", {2}, 40, -1}},
         {"asks", {2}, 0, 5},
         10,
         Takes({"a1"})},
        {"the claimant beyond its fair part takes nothing",
         whole,
         {{"a1", {1}, 30, 1}, {"a2", {1}, 30, 2}, {"b", {2}, 40, -1}},
         {"asks", {2}, 0, 5},
         11,
         std::nullopt},
        {"past its own share it takes nothing",
         Bounds(100, 45, 100),
         {{"a1", {1}, 30, 1}, {"a2", {1}, 30, 2}, {"b", {2}, 40, -1}},
         {"asks", {2}, 0, 5},
         10,
         std::nullopt},
        // Large claims (above 10) take 60 together. The room in all is made
        // by two small claims, the slowest of the two most beyond; the large
        // part then by a large one.
        {"two bounds short: each made in turn",
         Bounds(100, 100, 100, 10, 60),
         {{"s1", {1}, 10, 0}, {"l1", {1}, 25, 2}, {"s2", {2}, 10, 0}, {"l2", {2}, 30, 1},
          {"d1", {4}, 10, -1}, {"d2", {4}, 10, -1}, {"d3", {4}, 5, -1}},
         {"asks", {3}, 0, 5},
         15,
         Takes({"s2", "s1", "l2"})},
        {"in the large part only large claims give back, however slow the others",
         Bounds(200, 200, 200, 10, 60),
         {{"s", {1}, 10, 0}, {"l", {1}, 40, 5}, {"b", {2}, 20, -1}},
         {"asks", {3}, 0, 5},
         15,
         Takes({"l"})},
        {"two bounds short: the room in all made, the large part not",
         Bounds(100, 100, 100, 10, 50),
         {{"s1", {1}, 10, 1}, {"s2", {1}, 10, 2}, {"s3", {1}, 10, 3}, {"s4", {1}, 10, 4}, {"s5", {1}, 10, 5},
          {"b", {2}, 45, -1}},
         {"asks", {3}, 0, 5},
         20,
         std::nullopt},
        // Three addresses without a user hold 60 together, one client beside
        // the users: beyond the fair part (33) as one, though each address
        // holds less.
        {"holders without a user give back together, slowest of all first",
         whole,
         {{"x", {0, "x"}, 20, 3}, {"y", {0, "y"}, 20, 5}, {"z", {0, "z"}, 20, 1}, {"a", {1}, 38, -1}},
         {"asks", {2}, 0, 5},
         30,
         Takes({"z", "x"})},
        {"a claimant without a user counts with all of them in the room in all",
         whole,
         {{"x", {0, "x"}, 30, 1}, {"y", {0, "y"}, 30, 2}, {"a", {1}, 40, 3}},
         {"asks", {0, "z"}, 0, 5},
         10,
         std::nullopt},
        {"in their own part each address is a client",
         Bounds(200, 100, 60),
         {{"x1", {0, "x"}, 15, 1}, {"x2", {0, "x"}, 15, 2}, {"y", {0, "y"}, 20, 0}, {"a", {1}, 100, 0}},
         {"asks", {0, "z"}, 0, 5},
         15,
         Takes({"x1"})},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        LaidRoom room(tc.bounds, tc.laid);
        const ClaimCounts& asks = room.Lay(tc.asks);
        const auto plan = TakeBackPlanner(room.counts).ClaimsToTakeBack(asks, tc.need, room.now);
        EXPECT_EQ(plan ? Plan(room.Named(*plan)) : std::nullopt, tc.plan);
    }
}

TEST(RoomTakeBackPlanner, WithinFairPartDividesABoundAmongThoseHoldingIt) {
    const struct {
        const char* what;
        std::vector<Laid> laid;
        Who asks;
        Bound bound;
        int64_t n;
        bool within;
    } cases[] = {
        // Two users hold some: with the claimant, three parts of 33.
        {"a newcomer within a third", {{"a", {1}, 60, 0}, {"b", {2}, 40, 0}}, {3}, Bound::Capacity, 33, true},
        {"a newcomer past a third", {{"a", {1}, 60, 0}, {"b", {2}, 40, 0}}, {3}, Bound::Capacity, 34, false},
        {"a holder counts what it holds", {{"a", {1}, 60, 0}, {"b", {2}, 40, 0}}, {2}, Bound::Capacity, 10, true},
        {"a holder past its half", {{"a", {1}, 60, 0}, {"b", {2}, 40, 0}}, {2}, Bound::Capacity, 11, false},
        // Four addresses without a user: one part beside the user's.
        {"holders without a user are one part beside the users",
         {{"w", {0, "w"}, 10, 0}, {"x", {0, "x"}, 10, 0}, {"y", {0, "y"}, 10, 0}, {"a", {1}, 10, 0}},
         {2},
         Bound::Capacity,
         33,
         true},
        {"a claimant without a user counts all of theirs",
         {{"w", {0, "w"}, 10, 0}, {"x", {0, "x"}, 10, 0}, {"y", {0, "y"}, 10, 0}, {"a", {1}, 10, 0}},
         {0, "z"},
         Bound::Capacity,
         21,
         false},
        {"in their own part each address is one",
         {{"w", {0, "w"}, 10, 0}, {"x", {0, "x"}, 10, 0}, {"y", {0, "y"}, 10, 0}, {"a", {1}, 10, 0}},
         {0, "z"},
         Bound::Open,
         25,
         true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        LaidRoom room(Bounds(100, 100, 100), tc.laid);
        const ClaimCounts& asks = room.Lay({"asks", tc.asks, 0, -1});
        EXPECT_EQ(TakeBackPlanner(room.counts).WithinFairPart(asks, tc.bound, tc.n), tc.within);
    }
}

// --- the room with its claims ------------------------------------------------

// A user's claims of `each` bytes: `arriving` of them still arriving
// (watched, so that the room may take them back), `whole` with their handler.
struct Held {
    int32_t user;
    int arriving;
    int whole;
    int64_t each;
};

// The claims of the users in a room, and which were taken back.
struct Holders {
    std::vector<std::unique_ptr<Room::Claim>> claims;
    std::vector<int32_t> owners;
    std::vector<int> calls;  // per claim: how often its callback ran

    Holders(Room& room, const std::vector<Held>& held) {
        for (const Held& h : held)
            for (int i = 0; i < h.arriving + h.whole; ++i) {
                Room::Refusal r;
                auto c = room.Take(Holder{"10.0.0." + std::to_string(h.user), h.user}, h.each, r);
                EXPECT_TRUE(c) << "user " << h.user << " found no room for its claim " << i;
                if (!c) continue;
                const size_t at = claims.size();
                calls.push_back(0);
                if (i < h.arriving) c->Watch([this, at] { ++calls[at]; });
                claims.push_back(std::move(c));
                owners.push_back(h.user);
            }
    }
    int TakenBack() const {
        int n = 0;
        for (int c : calls) n += c;
        return n;
    }
};

TEST(RoomTakeBack, WhenTakingBackCannotMakeTheRoomNoOneIsEnded) {
    const struct {
        const char* what;
        int64_t capacity, modest, kept;
        std::vector<Held> held;
        int64_t asked;  // by another user, within its fair part
    } cases[] = {
        // Fair part a third (33): the first gives back until it holds 30,
        // within its part; the second's body is with its handler.
        {"those beyond their fair part fall within it first", 100, 0, 0, {{1, 6, 0, 10}, {2, 0, 1, 40}}, 33},
        {"the most beyond holds only bodies with their handlers", 100, 0, 0, {{1, 0, 1, 60}, {2, 4, 0, 10}}, 33},
        // The room in all is made by two of the first's small bodies; the
        // large part (50) is held by the second's body with its handler.
        {"the room in all is made, the large part is not", 100, 10, 50, {{1, 5, 0, 10}, {2, 0, 1, 45}}, 20},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        auto room = Room::Make(tc.capacity, 0, tc.modest, tc.kept);
        Holders h(*room, tc.held);
        std::vector<int64_t> before;
        for (const Held& held : tc.held) before.push_back(room->Held(held.user));

        Room::Refusal r;
        EXPECT_FALSE(room->Take(Holder{"10.0.0.9", 9}, tc.asked, r));
        EXPECT_EQ(r, Room::Refusal::Full);

        EXPECT_EQ(h.TakenBack(), 0) << "claims ended though the request was refused";
        for (size_t i = 0; i < tc.held.size(); ++i) EXPECT_EQ(room->Held(tc.held[i].user), before[i]);
        for (size_t i = 0; i < h.claims.size(); ++i)
            EXPECT_TRUE(h.claims[i]->Settle()) << "a claim of user " << h.owners[i] << " was taken back";
    }
}

TEST(RoomTakeBack, WhenTakingBackMakesTheRoomThoseTakenEndOnceAndTheirRoomIsTheClaimants) {
    // A room of 100: user 1 holds 60 in six bodies arriving (the first
    // slowest), user 2 40 with its handler. User 3 asks for 25 (its fair
    // part is 33): three of user 1's bodies end, the slowest three.
    auto room = Room::Make(100, 0);
    Holders h(*room, {{1, 6, 0, 10}, {2, 0, 1, 40}});
    for (size_t i = 0; i < 6; ++i) h.claims[i]->Arrived(static_cast<int64_t>(i) * 1000);

    Room::Refusal r;
    auto asks = room->Take(Holder{"10.0.0.3", 3}, 25, r);
    ASSERT_TRUE(asks);
    EXPECT_EQ(r, Room::Refusal::None);
    EXPECT_EQ(room->Held(3), 25);
    EXPECT_EQ(room->Held(1), 30);
    EXPECT_EQ(room->Held(2), 40);
    const std::vector<int> once = {1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(h.calls, once);
    for (size_t i = 0; i < h.claims.size(); ++i) {
        SCOPED_TRACE(i);
        const bool taken = once[i] == 1;
        EXPECT_EQ(h.claims[i]->Size(), taken ? 0 : i < 6 ? 10 : 40);
        EXPECT_EQ(h.claims[i]->Grow(1, r), !taken) << "a claim taken back grows no more";
        EXPECT_EQ(h.claims[i]->Settle(), !taken);
    }
    // A claim taken back ends once, and gives nothing back again as it goes.
    h.claims.erase(h.claims.begin(), h.claims.begin() + 3);
    EXPECT_EQ(h.TakenBack(), 3);
    EXPECT_EQ(room->Held(1), 30 + 3);
    EXPECT_EQ(room->Held(3), 25);
}

TEST(RoomTakeBack, ADeclarationIsRefusedOnlyWhereTakingBackCouldNotServeIt) {
    // A room of 100, share 50: users 1 and 2 hold 50 each, bodies arriving.
    const struct {
        const char* what;
        int32_t user;
        int64_t declared;
        Room::Refusal refusal;
    } cases[] = {
        {"a newcomer within its fair part (33)", 3, 33, Room::Refusal::None},
        {"a newcomer past its fair part while the room is full", 3, 34, Room::Refusal::Full},
        {"a holder past its share", 1, 1, Room::Refusal::Full},
        {"larger than a share", 3, 51, Room::Refusal::TooLarge},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        auto room = Room::Make(100, 50);
        Holders h(*room, {{1, 5, 0, 10}, {2, 5, 0, 10}});
        Room::Refusal r;
        auto c = room->Declare(Holder{"10.0.0." + std::to_string(tc.user), tc.user}, tc.declared, r);
        EXPECT_EQ(r, tc.refusal);
        EXPECT_EQ(c != nullptr, tc.refusal == Room::Refusal::None);
        EXPECT_EQ(h.TakenBack(), 0) << "a declaration takes nothing back";
    }
    // What a user's bodies in flight declare together stays within a share.
    auto room = Room::Make(100, 50);
    Room::Refusal r;
    auto first = room->Declare(Holder{"10.0.0.1", 1}, 30, r);
    ASSERT_TRUE(first);
    EXPECT_FALSE(room->Declare(Holder{"10.0.0.1", 1}, 21, r));
    EXPECT_EQ(r, Room::Refusal::Full);
    first.reset();
    EXPECT_TRUE(room->Declare(Holder{"10.0.0.1", 1}, 21, r)) << "a declaration goes with its claim";
}

}  // namespace
