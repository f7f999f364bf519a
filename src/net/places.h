#pragma once
// The connection places of one server, by client address (an IPv6 client
// by its /64): how many each address holds, and, on each I/O thread, which
// of its connections wait on their client. A newcomer is let in, takes a
// waiting connection's place, or is refused:
// - at the connection limit in all it takes the place of the
//   longest-waiting connection of the address that holds the most places:
//   a flood from a few addresses gives up its own places first, and a
//   client that holds a single place is the last to lose it;
// - at its address's own limit it takes the place of that address's
//   longest-waiting connection that is being served. A newcomer refused
//   there (answered 503) counts against neither the limit nor the places
//   that a later newcomer of its address may take: however newcomers are
//   timed, the address is served on no more connections than its limit.
// Only the engine's connection code includes this.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace net {

class Session;

class Places {
public:
    // A connection's hook in its address's list of connections that wait
    // on their client, on its I/O thread; touched on that thread alone.
    struct Waiter {
        explicit Waiter(Session* s = nullptr) : session(s) {}
        Session* const session;  // whose hook it is
        // A newcomer refused at its address's limit: it waits to be told
        // so, or lingers after it, in a list of its own.
        bool refused = false;
        bool linked = false;
        int64_t since = 0;  // steady clock ticks: when it began to wait
        Waiter* prev = nullptr;
        Waiter* next = nullptr;
    };

    // One client address and its places.
    struct Address {
        // Connections of one I/O thread that wait on their client, in the
        // order they began to wait. `since` (that of the first; 0: none
        // waits) is read by whoever looks for a place to take.
        struct WaitList {
            Waiter* first = nullptr;
            Waiter* last = nullptr;
            std::atomic<int64_t> since{0};
        };
        struct alignas(64) OnThread {
            WaitList served;
            WaitList refused;
        };
        Address(std::string k, size_t threads) : key(std::move(k)), waiting(new OnThread[threads]) {}
        const std::string key;
        const std::unique_ptr<OnThread[]> waiting;
        // Under the lock of Places: its connections, and of them the
        // newcomers refused at its limit.
        size_t places = 0;
        size_t refused = 0;
    };

    // Where a newcomer takes its place: the thread of the connection that
    // gives it up, and whether only a connection being served may
    // (`servedOnly`: at the address's own limit, where a refused newcomer's
    // place would let the address pass it).
    struct Victim {
        std::shared_ptr<Address> address;
        size_t thread = 0;
        bool servedOnly = false;
    };

    // What becomes of a newcomer.
    enum class Outcome {
        Serve,        // a place of its own
        TakePlace,    // the place of `victim`, once that connection has closed
        Answer503,    // its first request is answered 503, then it closes
        CloseUnread,  // no place to be answered from: closed at accept
    };
    struct Admission {
        Outcome outcome = Outcome::Serve;
        std::shared_ptr<Address> address;  // counted, but for CloseUnread
        std::optional<Victim> victim;      // TakePlace
    };

    // `threads` I/O threads; at most `perAddress` connections served an
    // address (the trusted proxies excepted).
    Places(size_t threads, size_t perAddress);

    // A newcomer of `key` (`limited`: not a trusted proxy), which holds a
    // place among the connections in all when `placedInAll`: counted, and
    // what becomes of it. A newcomer closed unread is not counted.
    Admission Admit(const std::string& key, bool limited, bool placedInAll);
    // A newcomer of `a` refused at its address's limit: it no longer counts
    // against that limit.
    void Refused(const std::shared_ptr<Address>& a);
    // A connection of `a` has closed (`refused`: one refused at the limit).
    void Release(const std::shared_ptr<Address>& a, bool refused = false);

    // On thread `thread`: `w`, of `a`, begins or stops to wait on its
    // client (`now`: steady clock ticks).
    void Join(Waiter& w, Address& a, size_t thread, int64_t now);
    void Leave(Waiter& w, Address& a, size_t thread);
    // On thread `thread`: the connection of `a` there that gives its place
    // to a newcomer: the longest-waiting one (of those being served alone
    // when `servedOnly`); nullptr when none such waits.
    static Waiter* GiverOfPlace(Address& a, size_t thread, bool servedOnly);

    // Where a newcomer at the limit in all takes its place: of the
    // addresses with a waiting connection, the one that holds the most
    // places (among those that hold as many, the one whose connection has
    // waited longest), and the thread of its longest-waiting connection.
    // nullopt when no connection waits.
    std::optional<Victim> ChooseAtLimitInAll() const;
    // Where a newcomer of `a` at its address's limit takes its place: the
    // thread of the address's longest-waiting connection being served;
    // nullopt when none such waits.
    std::optional<Victim> ChooseInAddress(const std::shared_ptr<Address>& a) const;

private:
    struct alignas(64) Counter {
        std::atomic<size_t> n{0};
    };
    using Rank = std::pair<size_t, Address*>;  // places, address

    const size_t threads_;
    const size_t perAddress_;
    const std::unique_ptr<Counter[]> waitingOn_;  // per thread
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<Address>> byKey_;
    std::set<Rank, std::greater<>> byPlaces_;  // the most places first
};

}  // namespace net
