#pragma once
// The connection places of one server, by client address (an IPv6 client
// by its /64): how many each address holds, and, on each I/O thread, which
// of its connections wait on their client. At the connection limit a
// newcomer takes the place of the longest-waiting connection of the address
// that holds the most places: a flood from a few addresses gives up its own
// places first, and a client that holds a single place is the last to lose
// it. At an address's own limit, a newcomer takes the place of that
// address's longest-waiting connection. Only the engine's connection code
// includes this.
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
    // One client address and its places.
    struct Address {
        // Its connections on one I/O thread that wait on their client, in
        // the order they began to wait: linked through the connections and
        // touched on that thread alone. `since` (steady clock ticks; 0:
        // none waits) is read by whoever looks for a place to take.
        struct alignas(64) Waiting {
            Session* first = nullptr;
            Session* last = nullptr;
            std::atomic<int64_t> since{0};
        };
        Address(std::string k, size_t threads) : key(std::move(k)), waiting(new Waiting[threads]) {}
        const std::string key;
        const std::unique_ptr<Waiting[]> waiting;
        size_t places = 0;  // under the lock of Places
    };

    // `threads` I/O threads; at most `perAddress` places an address (the
    // trusted proxies excepted).
    Places(size_t threads, size_t perAddress);

    // A new connection of `key`, counted: its address. `over` when the
    // address held all the places it may already (`limited`: it is not a
    // trusted proxy), so that the newcomer is to take the place of one of
    // its own or be refused.
    std::shared_ptr<Address> Count(const std::string& key, bool limited, bool& over);
    // A connection of `a` has closed.
    void Release(const std::shared_ptr<Address>& a);

    // On thread `thread`, a connection begins (+1) or stops (-1) to wait.
    void Waits(size_t thread, int delta) {
        waitingOn_[thread].n.fetch_add(static_cast<size_t>(delta), std::memory_order_relaxed);
    }

    // Where a newcomer at the limit takes its place: of the addresses with
    // a waiting connection, the one that holds the most places (among those
    // that hold as many, the one whose connection has waited longest), and
    // the thread its longest-waiting connection is on. nullopt when no
    // connection waits.
    struct Victim {
        std::shared_ptr<Address> address;
        size_t thread = 0;
    };
    std::optional<Victim> Choose() const;
    // Where a newcomer of `a` at its address's limit takes its place: the
    // thread of the address's longest-waiting connection; nullopt when none
    // of its connections waits.
    std::optional<Victim> ChooseIn(const std::shared_ptr<Address>& a) const;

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
