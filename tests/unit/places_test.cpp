// The connection places: what becomes of a newcomer (served, the place of
// a waiting connection, 503, closed unread) and whose place it takes, at an
// address's limit and at the limit in all; a newcomer refused at its
// address's limit never lets a later one of that address past it.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "net/places.h"

namespace {

using Outcome = net::Places::Outcome;
constexpr size_t kThreads = 2, kPerAddress = 2;

const char* Name(Outcome o) {
    switch (o) {
        case Outcome::Serve: return "serve";
        case Outcome::TakePlace: return "take a place";
        case Outcome::Answer503: return "503";
        case Outcome::CloseUnread: return "close unread";
    }
    return "?";
}

// Connections of one server's places, each as its session would hold them.
class Connections {
public:
    net::Places places{kThreads, kPerAddress};

    struct Conn {
        std::shared_ptr<net::Places::Address> address;
        net::Places::Waiter waiter;
        size_t thread = 0;
    };

    // A connection of `key` let in (served, or refused at its limit), and
    // waiting on its client from `since` on thread `thread` (since 0: busy
    // with a request).
    Conn& Open(const std::string& key, int64_t since, size_t thread, bool limited = true) {
        auto a = places.Admit(key, limited, true);
        EXPECT_TRUE(a.outcome == Outcome::Serve || a.outcome == Outcome::Answer503) << Name(a.outcome);
        Conn& c = conns_.emplace_back();
        c.address = a.address;
        c.thread = thread;
        c.waiter.refused = a.outcome == Outcome::Answer503;
        if (since != 0) places.Join(c.waiter, *c.address, thread, since);
        return c;
    }
    void Close(Conn& c) {
        places.Leave(c.waiter, *c.address, c.thread);
        places.Release(c.address, c.waiter.refused);
    }

private:
    std::deque<Conn> conns_;
};

TEST(Places, ANewcomerIsServedTakesAPlaceOrIsRefused) {
    struct Conn {
        const char* key;
        int64_t since;  // 0: busy with a request
        size_t thread;
    };
    struct Case {
        const char* what;
        std::vector<Conn> before;  // let in in this order, with the limit of 2 an address
        bool limited;              // the newcomer is not a trusted proxy
        bool placedInAll;          // a place among the connections in all is free
        Outcome want;
        int giver;  // index in `before` of the connection whose place it takes (-1: none)
    };
    const Case cases[] = {
        {"below the limit", {{"a", 0, 0}}, true, true, Outcome::Serve, -1},
        {"at the limit, its own connection waiting gives its place",
         {{"a", 0, 0}, {"a", 5, 1}}, true, true, Outcome::TakePlace, 1},
        {"at the limit, its longest-waiting of several",
         {{"a", 9, 0}, {"a", 4, 1}}, true, true, Outcome::TakePlace, 1},
        {"at the limit, nothing of its own waits", {{"a", 0, 0}, {"a", 0, 1}, {"b", 3, 0}}, true, true,
         Outcome::Answer503, -1},
        {"at the limit, only a refused one of its own waits",
         {{"a", 0, 0}, {"a", 0, 1}, {"a", 2, 0}}, true, true, Outcome::Answer503, -1},
        {"at the limit, only refused ones wait, no place in all",
         {{"a", 0, 0}, {"a", 0, 1}, {"a", 2, 0}}, true, false, Outcome::CloseUnread, -1},
        {"at the limit, of several refused ones waiting none gives",
         {{"a", 0, 0}, {"a", 0, 1}, {"a", 2, 0}, {"a", 3, 1}}, true, true, Outcome::Answer503, -1},
        {"a trusted proxy past the limit", {{"a", 0, 0}, {"a", 0, 1}, {"a", 0, 0}}, false, true, Outcome::Serve,
         -1},
        {"at the limit in all: the address that holds the most gives",
         {{"b", 7, 0}, {"c", 0, 0}, {"c", 8, 1}}, true, false, Outcome::TakePlace, 2},
        {"at the limit in all: of those that hold as many, the longest waiting",
         {{"b", 7, 0}, {"c", 8, 1}}, true, false, Outcome::TakePlace, 0},
        {"at the limit in all a refused one gives too",
         {{"c", 0, 0}, {"c", 0, 1}, {"c", 2, 1}, {"b", 1, 0}}, true, false, Outcome::TakePlace, 2},
        {"at the limit in all, nothing waits", {{"b", 0, 0}}, true, false, Outcome::CloseUnread, -1},
        {"at its limit and at the limit in all, its own gives",
         {{"a", 0, 0}, {"a", 6, 1}, {"b", 0, 0}, {"b", 1, 0}}, true, false, Outcome::TakePlace, 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Connections s;
        std::vector<Connections::Conn*> before;
        for (const auto& c : tc.before) before.push_back(&s.Open(c.key, c.since, c.thread, tc.limited));
        const auto got = s.places.Admit("a", tc.limited, tc.placedInAll);
        EXPECT_STREQ(Name(got.outcome), Name(tc.want));
        EXPECT_EQ(got.outcome == Outcome::CloseUnread, got.address == nullptr);
        if (tc.giver < 0) {
            EXPECT_FALSE(got.victim);
            continue;
        }
        ASSERT_TRUE(got.victim);
        const auto& giver = *before[static_cast<size_t>(tc.giver)];
        EXPECT_EQ(got.victim->address, giver.address);
        EXPECT_EQ(got.victim->thread, giver.thread);
        EXPECT_EQ(net::Places::GiverOfPlace(*got.victim->address, got.victim->thread, got.victim->servedOnly),
                  &giver.waiter);
    }
}

TEST(Places, NewcomersInPairsAtAnAddresssLimitAreAllRefused) {
    // Every place of the address is busy. Each newcomer is refused, and
    // waits on its client to be told so; the next newcomer must not take its
    // place and be served, however many come.
    Connections s;
    s.Open("a", 0, 0);
    s.Open("a", 0, 1);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto& refused = s.Open("a", 10 + i, static_cast<size_t>(i) % kThreads);
        EXPECT_TRUE(refused.waiter.refused);
        const auto next = s.places.Admit("a", true, true);
        EXPECT_STREQ(Name(next.outcome), Name(Outcome::Answer503));
        s.places.Release(next.address, true);
    }
    // Once the refused ones have gone and a served one has, the address
    // is served again up to its limit, and no further.
    Connections t;
    auto& busy = t.Open("a", 0, 0);
    t.Open("a", 0, 1);
    auto& refused = t.Open("a", 3, 0);
    t.Close(refused);
    t.Close(busy);
    EXPECT_STREQ(Name(t.places.Admit("a", true, true).outcome), Name(Outcome::Serve));
    EXPECT_STREQ(Name(t.places.Admit("a", true, true).outcome), Name(Outcome::Answer503));
}

TEST(Places, AWaitingConnectionLeavesItsListInAnyOrder) {
    // Three waiting connections of one address on one thread; whichever
    // leaves, the longest-waiting of those left gives its place next, and
    // with none left, none does.
    const int wantNext[] = {1, 0, 0};
    for (int leaving = 0; leaving < 3; ++leaving) {
        SCOPED_TRACE(leaving);
        Connections s;
        Connections::Conn* c[] = {&s.Open("a", 1, 0, false), &s.Open("a", 2, 0, false), &s.Open("a", 3, 0, false)};
        s.Close(*c[leaving]);
        EXPECT_EQ(net::Places::GiverOfPlace(*c[0]->address, 0, true), &c[wantNext[leaving]]->waiter);
        for (int i = 0; i < 3; ++i)
            if (i != leaving) s.Close(*c[i]);
        EXPECT_EQ(net::Places::GiverOfPlace(*c[0]->address, 0, false), nullptr);
        EXPECT_FALSE(s.places.ChooseAtLimitInAll());
    }
}

}  // namespace
