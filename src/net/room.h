#pragma once
// Bytes that all clients draw on together (the upload spool, request bodies
// held in memory): a bound on all of them, and a share that no one client
// passes, so that one client cannot lock the others out. A client is both
// its user (when the request names one) and its address (behind a trusted
// proxy, the address the proxy forwarded; an IPv6 client by its /64); each
// holds at most `share` bytes at once. Clients without a user, who need no
// account to come, hold together at most a part of the room: however many
// addresses they come from, the rest stays for signed-in users.
//
// Shares alone still let a few clients fill the room between them, each
// within its share, with bodies that arrive slowly. So a claim that finds
// the room full (in all, in the part open to clients without a user, or in
// the part large claims may take) takes room back, provided that with it
// its client holds no more than its fair part of that bound (the bound
// divided among the clients holding some of it): from the client that
// holds the most beyond its fair part, whose slowest body still arriving
// ends. Who a client is here: its user, else its address; clients without
// a user count as one beside the users (they hold their part together), and
// each on its own within that part.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "http/message.h"

namespace net {

// Who holds bytes of a room.
struct Holder {
    std::string address;  // the client's address as counted ("": none)
    int32_t user = 0;     // 0: not known
    // The one client it counts as where clients take turns or parts: its
    // user ("u<id>"), else its address ("a<address>").
    std::string Client() const { return user != 0 ? "u" + std::to_string(user) : "a" + address; }
};

class Room : public std::enable_shared_from_this<Room> {
public:
    // A room of `capacity` bytes with a share of `share` bytes per client
    // (0 or more than the capacity: the capacity), of which clients without
    // a user hold half together at most, or one share when that is more.
    // With `modest` above 0, claims larger than `modest` bytes together
    // leave `kept` bytes of it to claims no larger: however many large
    // bodies arrive slowly, the usual requests still find room.
    static std::shared_ptr<Room> Make(int64_t capacity, int64_t share, int64_t modest = 0, int64_t kept = 0);

    enum class Refusal {
        None,
        TooLarge,  // more than one client may ever hold: no use trying again
        Full,      // no room now, in all or in the client's share
    };

    // Bytes taken for one body, given back when it goes. Moves on its own
    // from the connection's thread to the worker's; one thread at a time,
    // but while its body arrives (between Watch and Settle) the room may
    // take it back from any thread.
    class Claim final : public http::BodyHold {
    public:
        ~Claim() override;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        // `need` bytes more, and up to `ahead` more than that when they fit
        // too (so that a body arriving in small pieces takes its room in
        // steps); false, with nothing taken, when `need` does not fit, or
        // when the claim was taken back.
        bool Grow(int64_t need, Refusal& refusal, int64_t ahead = 0);
        int64_t Size() const { return size_.load(std::memory_order_relaxed); }

        // Its body begins to arrive: until Settle, the room may take the
        // claim back for a client within its fair part. Its bytes then leave
        // the room at once, its next Grow fails, and `takenBack` runs, once,
        // on the thread of the claim that took them (it must only post).
        void Watch(std::function<void()> takenBack);
        // `n` bytes of its body arrived (how fast they come picks the claim
        // taken back: the slowest).
        void Arrived(int64_t n) { arrived_.fetch_add(n, std::memory_order_relaxed); }
        // Its body is whole and goes to its handler: no longer taken back.
        // False when it was taken back meanwhile.
        bool Settle();

    private:
        friend class Room;
        using Clock = std::chrono::steady_clock;
        Claim(std::shared_ptr<Room> room, Holder holder);
        std::shared_ptr<Room> room_;
        const Holder holder_;
        const std::string client_;       // whom it counts for when room is taken back
        std::atomic<int64_t> size_{0};   // changed under the room's lock
        std::atomic<int64_t> arrived_{0};
        int64_t declared_ = 0;  // by a user's body, counted until the claim goes
        // Under the room's lock:
        bool watched_ = false;  // its body arrives, and it may be taken back
        bool takenBack_ = false;
        Clock::time_point since_;
        std::function<void()> onTakenBack_;
    };

    // A claim of `n` bytes (0: none yet) for `holder`; nullptr with the refusal when they do not fit.
    std::unique_ptr<Claim> Take(Holder holder, int64_t n, Refusal& refusal);

    // A claim of no bytes yet for a body that declares `declared` bytes
    // (-1: unknown), which takes its room as they arrive: a declaration
    // holds none of the room, so that it shuts out no one. nullptr with the
    // refusal when they could not be held within the holder's share, or
    // when a user's bodies in flight would declare more than its share
    // together (a user's declarations bound that user alone); or when the
    // room could not hold them as it stands and the holder would hold more
    // than its fair part of it with them (within it, room is taken back as
    // the bytes arrive).
    std::unique_ptr<Claim> Declare(Holder holder, int64_t declared, Refusal& refusal);

    int64_t Share() const { return share_; }
    // The bytes `user` holds now.
    int64_t Held(int32_t user) const;

private:
    // What a claim of a client counts in, shared by many.
    enum class Bound { None, Share, Capacity, Open, Large };
    // Bytes of one client (user, or address without a user) for taking back.
    struct Client {
        bool open = false;      // no user
        int64_t held = 0;       // by all its claims
        int64_t large = 0;      // by those larger than modest_
        std::unordered_set<Claim*> arriving;  // its claims that may be taken back
    };

    Room(int64_t capacity, int64_t share, int64_t open, int64_t modest, int64_t kept)
        : capacity_(capacity), share_(share), open_(open), modest_(modest), large_(capacity - kept) {}
    // `need` (and up to `ahead`) more bytes for `c`.
    bool Add(Claim& c, int64_t need, int64_t ahead, Refusal& refusal);
    // The first bound that `n` more bytes do not fit, for a holder (with a
    // user or without) that holds `mine`, of which `large` bytes count among
    // the large claims; under mu_.
    Bound Short(bool user, int64_t mine, int64_t n, int64_t large) const;
    bool Within(bool user, int64_t mine, int64_t n, int64_t large) const {
        return Short(user, mine, n, large) == Bound::None;
    }
    // Of `n` more bytes for a claim of `held`, those that count among the
    // large claims: all of them once it passes `modest_`, with what it held.
    int64_t Large(int64_t held, int64_t n) const {
        if (modest_ <= 0 || held + n <= modest_) return 0;
        return held > modest_ ? n : held + n;
    }
    // What a client (with a user or without), or one claim of it, holds of `b`.
    static int64_t Of(Bound b, bool open, int64_t held, int64_t large) {
        return b == Bound::Large ? large : b == Bound::Open && !open ? 0 : held;
    }
    // Whether `c`'s client, with `n` more bytes of bound `b`, holds no more
    // than its fair part of it; `fair` is set to that part. Under mu_.
    bool Fair(const Claim& c, Bound b, int64_t n, int64_t& fair) const;
    // Takes back, for `c` within its fair part of `b`, the slowest claim of
    // the client that holds the most beyond it; false when none may be.
    // The claim's callback joins `calls`, to run outside the lock. Under mu_.
    bool TakeBack(const Claim& c, Bound b, int64_t n, std::vector<std::function<void()>>& calls);
    // `n` bytes of `c` go back; under mu_.
    void Drop(const Claim& c, int64_t n);
    void Forget(const std::string& client);

    const int64_t capacity_, share_, open_;
    const int64_t modest_;  // 0: every claim alike
    const int64_t large_;   // what claims larger than modest_ may take together
    mutable std::mutex mu_;
    int64_t used_ = 0;
    int64_t usedOpen_ = 0;   // by holders without a user
    int64_t usedLarge_ = 0;  // by claims larger than modest_
    std::unordered_map<std::string, int64_t> byAddress_;
    std::unordered_map<int32_t, int64_t> byUser_;
    std::unordered_map<int32_t, int64_t> byUserDeclared_;  // by the bodies in flight of each user
    std::unordered_map<std::string, Client> clients_;
};

}  // namespace net
