#pragma once
// What a room counts: the bytes all its claims hold, the parts of it that
// holders without a user and large claims hold, what each address, user and
// client holds, what each user's bodies in flight declare, and which claims
// still arrive (those the room may take back). Nothing here decides who gives
// room back (room_take_back.h) or guards itself: the room calls it under its
// lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace net {

// Who holds bytes of a room.
struct Holder {
    std::string address;  // the client's address as counted ("": none)
    int32_t user = 0;     // 0: not known
    // The one client it counts as where clients take turns or parts: its
    // user ("u<id>"), else its address ("a<address>").
    std::string Client() const { return user != 0 ? "u" + std::to_string(user) : "a" + address; }
};

// The bounds a claim's bytes count in, in the order they are checked: its
// client's own share first, then those shared by many.
enum class Bound {
    None,
    Share,     // what one address or user holds at once
    Capacity,  // the whole room
    Open,      // the part holders without a user hold together
    Large,     // the part claims larger than the modest size hold together
};

// The bounds shared by many, in the order a claim's bytes are checked in them.
inline constexpr Bound kSharedBounds[] = {Bound::Capacity, Bound::Open, Bound::Large};

// The bounds of one room, fixed when it is made.
struct RoomBounds {
    int64_t capacity = 0;
    int64_t share = 0;         // per address and per user
    int64_t openPart = 0;      // for holders without a user, together
    int64_t modestClaim = 0;   // claims larger than this are large (0: every claim alike)
    int64_t largePart = 0;     // for large claims, together

    // Of `n` more bytes for a claim that holds `held`, those that count as
    // large: all of them once it passes the modest size, with what it held.
    int64_t BytesCountedAsLarge(int64_t held, int64_t n) const {
        if (modestClaim <= 0 || held + n <= modestClaim) return 0;
        return held > modestClaim ? n : held + n;
    }
    // What bound `b` holds in all.
    int64_t Limit(Bound b) const {
        switch (b) {
            case Bound::Capacity: return capacity;
            case Bound::Open: return openPart;
            case Bound::Large: return largePart;
            default: return share;
        }
    }
};

// Of bytes held (`held`, of which `large` count as large) by a holder with a
// user or without (`open`), those that count in bound `b`.
inline int64_t CountedIn(Bound b, bool open, int64_t held, int64_t large) {
    return b == Bound::Large ? large : b == Bound::Open && !open ? 0 : held;
}

// One claim's own numbers, as the accounting keeps them and the choice of
// whom to take back from weighs them.
struct ClaimCounts {
    explicit ClaimCounts(Holder h) : holder(std::move(h)), client(holder.Client()) {}
    ClaimCounts(const ClaimCounts&) = delete;
    ClaimCounts& operator=(const ClaimCounts&) = delete;

    bool Open() const { return holder.user == 0; }
    int64_t Size() const { return size.load(std::memory_order_relaxed); }

    const Holder holder;
    const std::string client;  // whom it counts for where clients take parts
    // Changed by the accounting only; read by the claim's own thread without
    // the room's lock.
    std::atomic<int64_t> size{0};
    // Bytes of its body arrived, added by the claim's own thread without the
    // room's lock: how fast they come picks the claim taken back.
    std::atomic<int64_t> arrived{0};
    std::chrono::steady_clock::time_point arrivingSince;  // set when it starts arriving
    int64_t declared = 0;  // by a user's body, counted until the claim goes
};

class RoomAccounting {
public:
    // What one client (a user, or an address without a user) holds.
    struct ClientCounts {
        bool open = false;   // no user
        int64_t held = 0;    // by all its claims
        int64_t large = 0;   // by those larger than the modest size
        std::unordered_set<ClaimCounts*> arriving;  // its claims that may be taken back
    };

    explicit RoomAccounting(const RoomBounds& bounds) : bounds_(bounds) {}

    const RoomBounds& Bounds() const { return bounds_; }
    // All bytes of the room held in bound `b` (Capacity, Open, Large).
    int64_t UsedIn(Bound b) const { return b == Bound::Open ? usedOpen_ : b == Bound::Large ? usedLarge_ : used_; }
    int64_t HeldByUser(int32_t user) const;
    // What counts against a holder's share: the more of what its address
    // and its user hold.
    int64_t HeldAgainstShare(const Holder& h) const;
    int64_t DeclaredByUser(int32_t user) const;
    const std::unordered_map<std::string, ClientCounts>& Clients() const { return clients_; }

    // Of `n` more bytes for `c`, those that count in bound `b`.
    int64_t GrowthCountedIn(Bound b, const ClaimCounts& c, int64_t n) const;
    // Whether `n` more bytes for `c` pass `b`, one of the bounds shared by many.
    bool Exceeds(Bound b, const ClaimCounts& c, int64_t n) const {
        const int64_t g = GrowthCountedIn(b, c, n);
        return g > 0 && UsedIn(b) + g > bounds_.Limit(b);
    }
    // The first bound that `n` more bytes for `c` do not fit in (None: all fit).
    Bound FirstBoundExceeded(const ClaimCounts& c, int64_t n) const;

    // `n` more bytes for `c`, whatever the bounds.
    void Add(ClaimCounts& c, int64_t n);
    // All bytes of `c` go back.
    void DropAll(ClaimCounts& c);
    // `declared` bytes declared by `c`'s user, until DropDeclared.
    void Declare(ClaimCounts& c, int64_t declared);
    void DropDeclared(ClaimCounts& c);
    // `c`'s body begins to arrive (from `now`), or stops arriving.
    void StartArriving(ClaimCounts& c, std::chrono::steady_clock::time_point now);
    void StopArriving(ClaimCounts& c);

private:
    void ForgetIfIdle(const std::string& client);

    const RoomBounds bounds_;
    int64_t used_ = 0;
    int64_t usedOpen_ = 0;   // by holders without a user
    int64_t usedLarge_ = 0;  // by claims larger than the modest size
    std::unordered_map<std::string, int64_t> byAddress_;
    std::unordered_map<int32_t, int64_t> byUser_;
    std::unordered_map<int32_t, int64_t> byUserDeclared_;  // by the bodies in flight of each user
    std::unordered_map<std::string, ClientCounts> clients_;
};

}  // namespace net
