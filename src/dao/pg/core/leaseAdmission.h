#pragma once
// Which connections of the pool a lease may take. The worker pool keeps its
// last workers for clients that run nothing else, so that however many
// clients run their whole share a ping or another user's first request
// starts at once; such a request must find a database connection as well,
// or it waits behind the very requests its worker was kept from. So the pool
// keeps its last connections (as many as the reserved workers, at most half
// of the pool) for jobs whose client ran nothing else as they started, on
// whichever worker they run: the jobs of clients that run more take the
// rest, and wait for one of those.
//
// A job that asks for a further lease while it holds one is not held to
// that part: it waits only when every connection is out, as it would in a
// pool without a reserve. Jobs that each hold one lease and wait for
// another therefore stall the pool no sooner than they would without it.
// Apart from the pool so that the choice can be read and tested on its own.
#include <algorithm>
#include <cstdint>

namespace pg {

// Which connections a lease may take: `Shared` (the job's client ran
// something else as it started, or the caller is no worker) takes those
// that are not kept; `Kept` (the client ran nothing else) takes any.
enum class LeaseKind : uint8_t { Shared, Kept };

// What a lease asked for does next.
enum class LeaseStep : uint8_t { Wait, TakeIdle, Open };

class LeaseAdmission {
public:
    // maxOpen <= 0: no limit on open connections, and none kept.
    LeaseAdmission(int64_t maxOpen, int64_t reservedWorkers)
        : maxOpen_(std::max<int64_t>(0, maxOpen)), kept_(std::clamp<int64_t>(reservedWorkers, 0, maxOpen_ / 2)) {}

    // Connections that shared leases leave to the others.
    int64_t Kept() const { return kept_; }

    // The next step of a lease of `kind`, asked for by a job that holds
    // another lease already or not, while `sharedOut` shared leases are out
    // (those being opened included), `open` connections are open (idle,
    // leased or being opened) and one of them is idle or not.
    LeaseStep Next(LeaseKind kind, bool holdsAnother, int64_t sharedOut, int64_t open, bool idle) const {
        if (kind == LeaseKind::Shared && !holdsAnother && maxOpen_ > 0 && sharedOut >= maxOpen_ - kept_)
            return LeaseStep::Wait;
        if (idle) return LeaseStep::TakeIdle;
        if (maxOpen_ == 0 || open < maxOpen_) return LeaseStep::Open;
        return LeaseStep::Wait;
    }

private:
    const int64_t maxOpen_;
    const int64_t kept_;
};

}  // namespace pg
