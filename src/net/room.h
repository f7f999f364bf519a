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
// each on its own within that part. Whether what can be taken back makes
// the room is known before anyone ends: when it does not, no one does, and
// the claim is refused. What the room counts is room_accounting.h, whom it
// takes back from room_take_back.h; this class guards both with its lock
// and ends the claims taken back.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "http/message.h"
#include "net/room_accounting.h"

namespace net {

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
    class Claim final : public http::BodyHold, private ClaimCounts {
    public:
        ~Claim() override;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        // `need` bytes more, and up to `ahead` more than that when they fit
        // too (so that a body arriving in small pieces takes its room in
        // steps); false, with nothing taken, when `need` does not fit (and
        // then no one's claim was taken back for it), or when the claim was
        // taken back.
        bool Grow(int64_t need, Refusal& refusal, int64_t ahead = 0);
        int64_t Size() const { return ClaimCounts::Size(); }

        // Its body begins to arrive: until Settle, the room may take the
        // claim back for a client within its fair part. Its bytes then leave
        // the room at once, its next Grow fails, and `takenBack` runs, once,
        // on the thread of the claim that took them (it must only post).
        void Watch(std::function<void()> takenBack);
        // `n` bytes of its body arrived (how fast they come picks the claim
        // taken back: the slowest).
        void Arrived(int64_t n) { arrived.fetch_add(n, std::memory_order_relaxed); }
        // Its body is whole and goes to its handler: no longer taken back.
        // False when it was taken back meanwhile.
        bool Settle();

    private:
        friend class Room;
        Claim(std::shared_ptr<Room> room, Holder holder) : ClaimCounts(std::move(holder)), room_(std::move(room)) {}
        std::shared_ptr<Room> room_;
        // Under the room's lock:
        bool watched_ = false;  // its body arrives, and it may be taken back
        bool takenBack_ = false;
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

    int64_t Share() const { return counts_.Bounds().share; }  // fixed when made: read without the lock
    // The bytes `user` holds now.
    int64_t Held(int32_t user) const;

private:
    explicit Room(const RoomBounds& bounds) : counts_(bounds) {}
    // `need` (and up to `ahead`) more bytes for `c`, taking room back when
    // that makes them fit.
    bool Add(Claim& c, int64_t need, int64_t ahead, Refusal& refusal);
    // Ends `c`, whose room is taken back: its bytes leave the room at once,
    // and its callback joins `calls`, to run outside the lock. Under mu_.
    void TakeBack(Claim& c, std::vector<std::function<void()>>& calls);

    mutable std::mutex mu_;
    RoomAccounting counts_;  // under mu_
};

}  // namespace net
