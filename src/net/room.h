#pragma once
// Bytes that all clients draw on together (the upload spool, request bodies
// held in memory): a bound on all of them, and a share that no one client
// passes, so that one client cannot lock the others out. A client is both
// its user (when the request names one) and its address (behind a trusted
// proxy, the address the proxy forwarded; an IPv6 client by its /64); each
// holds at most `share` bytes at once. Clients without a user, who need no
// account to come, hold together at most a part of the room: however many
// addresses they come from, the rest stays for signed-in users.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/message.h"

namespace net {

// Who holds bytes of a room.
struct Holder {
    std::string address;  // the client's address as counted ("": none)
    int32_t user = 0;     // 0: not known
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
    // from the connection's thread to the worker's; one thread at a time.
    class Claim final : public http::BodyHold {
    public:
        ~Claim() override;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        // `need` bytes more, and up to `ahead` more than that when they fit
        // too (so that a body arriving in small pieces takes its room in
        // steps); false, with nothing taken, when `need` does not fit.
        bool Grow(int64_t need, Refusal& refusal, int64_t ahead = 0);
        int64_t Size() const { return size_; }

    private:
        friend class Room;
        Claim(std::shared_ptr<Room> room, Holder holder) : room_(std::move(room)), holder_(std::move(holder)) {}
        std::shared_ptr<Room> room_;
        Holder holder_;
        int64_t size_ = 0;
        int64_t declared_ = 0;  // by a user's body, counted until the claim goes
    };

    // A claim of `n` bytes (0: none yet) for `holder`; nullptr with the refusal when they do not fit.
    std::unique_ptr<Claim> Take(Holder holder, int64_t n, Refusal& refusal);

    // A claim of no bytes yet for a body that declares `declared` bytes
    // (-1: unknown), which takes its room as they arrive: a declaration
    // holds none of the room, so that it shuts out no one. nullptr with the
    // refusal when they could not be held as the room and the holder's
    // share stand, or when a user's bodies in flight would declare more than
    // its share together (a user's declarations bound that user alone).
    std::unique_ptr<Claim> Declare(Holder holder, int64_t declared, Refusal& refusal);

    int64_t Share() const { return share_; }
    // The bytes `user` holds now.
    int64_t Held(int32_t user) const;

private:
    Room(int64_t capacity, int64_t share, int64_t open, int64_t modest, int64_t kept)
        : capacity_(capacity), share_(share), open_(open), modest_(modest), large_(capacity - kept) {}
    // `n` more bytes for a body that holds `held` already.
    bool Add(const Holder& h, int64_t held, int64_t n, Refusal& refusal);
    // `n` more bytes fit for a holder (with a user or without) that holds
    // `mine`, of which `large` bytes count among the large claims; under mu_.
    bool Within(bool user, int64_t mine, int64_t n, int64_t large) const;
    // Of `n` more bytes for a claim of `held`, those that count among the
    // large claims: all of them once it passes `modest_`, with what it held.
    int64_t Large(int64_t held, int64_t n) const {
        if (modest_ <= 0 || held + n <= modest_) return 0;
        return held > modest_ ? n : held + n;
    }
    void Give(const Holder& h, int64_t n, int64_t declared = 0);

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
};

}  // namespace net
