#include "dao/pg/core/pool.h"

#include <poll.h>

#include "logger/logger.h"
#include "pkg/taskpool/jobstart.h"
#include "setting/setting.h"

namespace pg {

std::string QuoteConnValue(std::string_view v) {
    std::string out;
    out.reserve(v.size() + 2);
    out += '\'';
    for (char ch : v) {
        if (ch == '\'' || ch == '\\') out += '\\';
        out += ch;
    }
    out += '\'';
    return out;
}

std::string ConnString(const setting::PqConfig& cfg, std::string_view timeZone, int64_t statementTimeout) {
    // connect_timeout keeps an unreachable host from holding start-up or a
    // waiting request for minutes.
    std::string s = "host=" + QuoteConnValue(cfg.Host) + " port=" + QuoteConnValue(std::to_string(cfg.Port)) +
                    " user=" + QuoteConnValue(cfg.Username) + " password=" + QuoteConnValue(cfg.Password) +
                    " dbname=" + QuoteConnValue(cfg.DbName) + " sslmode=disable connect_timeout=10";
    std::string opt;
    if (!timeZone.empty()) {
        // Within `options` a blank or backslash of a value is escaped by a backslash.
        opt = "-c TimeZone=";
        for (char ch : timeZone) {
            if (ch == ' ' || ch == '\\') opt += '\\';
            opt += ch;
        }
    }
    if (statementTimeout > 0) {
        if (!opt.empty()) opt += ' ';
        opt += "-c statement_timeout=" + std::to_string(statementTimeout) + "s";
    }
    if (!opt.empty()) s += " options=" + QuoteConnValue(opt);
    return s;
}

// ---- Lease -------------------------------------------------------------------

namespace {
// Leases the thread holds: a job's further lease is not held to the shared
// part of the pool (see leaseAdmission.h).
thread_local int t_leasesHeld = 0;
}  // namespace

Lease::Lease(Pool* p, std::unique_ptr<pqxx::connection> c, LeaseKind kind)
    : pool_(p), conn_(std::move(c)), kind_(kind), heldOn_(&t_leasesHeld), handedOut_(PoolClock::now()) {
    ++t_leasesHeld;
}

Lease& Lease::operator=(Lease&& o) noexcept {
    if (this != &o) {
        Release();
        pool_ = std::exchange(o.pool_, nullptr);
        conn_ = std::move(o.conn_);
        discard_ = std::exchange(o.discard_, false);
        used_ = std::exchange(o.used_, false);
        kind_ = o.kind_;
        heldOn_ = std::exchange(o.heldOn_, nullptr);
        handedOut_ = o.handedOut_;
    }
    return *this;
}

Lease::~Lease() { Release(); }

void Lease::LeaveThread() {
    // Given back on another thread, the lease leaves the count of its own
    // thread as it stands: that thread's later leases are then taken as
    // further ones, which loosens the reserve and never makes a job wait.
    if (heldOn_ == &t_leasesHeld) --t_leasesHeld;
    heldOn_ = nullptr;
}

void Lease::Release() {
    if (pool_ && conn_) {
        LeaveThread();
        pool_->Return(std::move(conn_), discard_, kind_);
    }
    conn_.reset();
    pool_ = nullptr;
    discard_ = false;
    used_ = false;
}

void Lease::Renew(const std::exception& broke) {
    Pool* pool = std::exchange(pool_, nullptr);
    if (!pool) throw pqxx::broken_connection(broke.what());
    LeaveThread();
    pool->Broken(std::move(conn_), handedOut_, broke.what(), kind_);
    std::string err;
    Lease fresh = pool->Acquire(err, kind_);
    if (!fresh) throw pqxx::broken_connection(err);
    *this = std::move(fresh);
    used_ = true;  // once only
}

// ---- Pool --------------------------------------------------------------------

namespace {

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Whether an idle connection still holds, told from what the server sent
// while it sat in the pool: a look at its socket that does not wait, no
// round trip. A server that ended the session (a restart, a terminated
// backend, an idle timeout) has said so and closed its end by the time
// anyone asks; reading that (the farewell, then the end of the stream)
// marks the connection broken.
bool Holds(pqxx::connection& c) {
    for (int reads = 0; reads < 4 && c.is_open(); ++reads) {
        pollfd fd{c.sock(), POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0) break;  // nothing arrived: the usual case
        try {
            c.get_notifs();
        } catch (const std::exception&) {
            // A broken connection, told by is_open below.
        }
    }
    return c.is_open();
}

}  // namespace

Pool::Pool(std::string connString, int64_t maxOpen, int64_t maxIdle, std::chrono::milliseconds waitTimeout,
           int64_t reservedWorkers)
    : connString_(std::move(connString)),
      maxOpen_(maxOpen > 0 ? maxOpen : 0),
      maxIdle_(maxIdle <= 0 ? 0 : (maxOpen > 0 && maxIdle > maxOpen ? maxOpen : maxIdle)),
      waitTimeout_(waitTimeout),
      admission_(maxOpen, reservedWorkers) {}

Pool::~Pool() { Close(); }

Lease Pool::Acquire(std::string& err) {
    return Acquire(err, taskpool::ClientRanNothingElse() ? LeaseKind::Kept : LeaseKind::Shared);
}

Lease Pool::Acquire(std::string& err, LeaseKind kind) {
    const bool holdsAnother = t_leasesHeld > 0;
    std::unique_lock lk(mu_);
    const auto deadline = std::chrono::steady_clock::now() + waitTimeout_;
    auto next = [&] { return admission_.Next(kind, holdsAnother, sharedOut_, open_, !idle_.empty()); };
    for (;;) {
        if (closed_) {
            err = "sql: database is closed";
            return {};
        }
        const LeaseStep step = next();
        if (step == LeaseStep::TakeIdle) {
            Idle idle = std::move(idle_.back());  // the most recently used one: its statements are warm
            idle_.pop_back();
            CountLease(kind, +1);
            lk.unlock();
            if (Holds(*idle.conn)) return Lease(this, std::move(idle.conn), kind);
            Broken(std::move(idle.conn), idle.since, "the server closed the connection while it was idle", kind);
            lk.lock();
            continue;
        }
        if (step == LeaseStep::Open) break;
        if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && !closed_ && next() == LeaseStep::Wait) {
            err = "timed out after " + std::to_string(waitTimeout_.count()) +
                  " ms waiting for a database connection (" + std::to_string(open_) + " open)";
            return {};
        }
    }
    ++open_;
    CountLease(kind, +1);
    lk.unlock();
    try {
        auto c = std::make_unique<pqxx::connection>(connString_);
        return Lease(this, std::move(c), kind);
    } catch (const std::exception& e) {
        err = Trimmed(e.what());
    }
    lk.lock();
    --open_;
    CountLease(kind, -1);
    // Shared and kept leases wait on different bounds: each looks again.
    cv_.notify_all();
    return {};
}

void Pool::Return(std::unique_ptr<pqxx::connection> c, bool discard, LeaseKind kind) {
    // A connection that broke (or was left inside a transaction block) never
    // goes back to the idle list.
    bool keep = !discard && c->is_open();
    std::unique_ptr<pqxx::connection> drop;
    {
        std::lock_guard lk(mu_);
        CountLease(kind, -1);
        if (keep && !closed_ && static_cast<int64_t>(idle_.size()) < maxIdle_) {
            idle_.push_back({std::move(c), PoolClock::now()});
        } else {
            drop = std::move(c);
            --open_;
        }
    }
    cv_.notify_all();
    if (drop) {
        try {
            drop->disconnect();
        } catch (...) {
        }
    }
}

void Pool::Broken(std::unique_ptr<pqxx::connection> c, PoolClock::time_point lastHeld, std::string_view why,
                  LeaseKind kind) {
    std::vector<std::unique_ptr<pqxx::connection>> drop;
    drop.push_back(std::move(c));
    bool newEvent = false;
    {
        std::lock_guard lk(mu_);
        --open_;
        CountLease(kind, -1);
        // One that held after the last sweep broke in an event not seen yet.
        // Every connection idle now went idle before it was found broken, so
        // the same event has most likely ended them too: they go at once,
        // and requests open fresh ones as they need them.
        if (lastHeld >= swept_) {
            newEvent = true;
            swept_ = PoolClock::now();
            for (auto& idle : idle_) drop.push_back(std::move(idle.conn));
            open_ -= static_cast<int64_t>(idle_.size());
            idle_.clear();
        }
    }
    cv_.notify_all();
    for (auto& d : drop) {
        try {
            d->disconnect();
        } catch (...) {
        }
    }
    if (newEvent) {
        const auto dropped = static_cast<int64_t>(drop.size());
        logger::Warn("db pool dropped broken connections",
                     {logger::Int("connections", dropped), logger::Err(Trimmed(std::string(why)))});
    }
}

void Pool::Close() {
    std::deque<Idle> idle;
    {
        std::unique_lock lk(mu_);
        closed_ = true;
        // Running statements may finish; a lease that never comes back does
        // not hold the shutdown for ever.
        cv_.wait_for(lk, std::chrono::seconds(10), [&] { return open_ == static_cast<int64_t>(idle_.size()); });
        idle.swap(idle_);
        open_ -= static_cast<int64_t>(idle.size());
    }
    cv_.notify_all();
    for (auto& c : idle) {
        try {
            c.conn->disconnect();
        } catch (...) {
        }
    }
}

int64_t Pool::OpenCount() {
    std::lock_guard lk(mu_);
    return open_;
}

int64_t Pool::IdleCount() {
    std::lock_guard lk(mu_);
    return static_cast<int64_t>(idle_.size());
}

// ---- helpers -------------------------------------------------------------------

std::string Fail(std::string_view msg, std::string_view err) {
    logger::Error(msg, {logger::Err(err)});
    return std::string(err);
}

std::string Fail(std::string_view msg, const std::exception& e) {
    std::string err = Trimmed(e.what());
    if (err.empty()) err = "database error";
    return Fail(msg, std::string_view(err));
}

std::string Fail(std::string_view operation, std::string_view step, const std::exception& e) {
    std::string msg;
    msg.reserve(operation.size() + step.size() + 8);
    msg.append(operation).append(" ").append(step).append(" failed");
    return Fail(msg, e);
}

}  // namespace pg
