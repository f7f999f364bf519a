#pragma once
// The data layer's bounded connection pool and the small helpers every
// data-layer file uses to run its named statements.
//
//   constexpr pg::Stmt kGetDept{"dept.get", "select deptname from department where id=$1"};
//
//   std::string err;
//   auto c = pg::Acquire(err);               // err already logged when !c
//   if (!c) return {pub::StatusInternal, err};
//   try {
//       auto w = c.Begin();                  // a pqxx::work
//       auto r = pg::Exec(w, kGetDept, id);  // prepared once per connection
//       w.commit();
//   } catch (const std::exception& e) {
//       return {status, pg::Fail("GetDept query failed", e)};
//   }
//
// A pqxx::work rolls back when it leaves scope without commit; declare it
// after the lease so that it ends first.
//
// Connections the server ended while they sat in the pool (a restart, a
// failover, a server that closes idle sessions) never reach a request: the
// pool looks at what the server sent before it hands a connection out (no
// round trip), and a lease's first transaction that cannot begin because its
// connection broke goes on once on a fresh one (Lease::Begin). A statement
// that breaks once it ran is the caller's failure, never run again.
//
// The pool keeps its last connections for jobs of clients that run nothing
// else (see leaseAdmission.h). A lease is given back on the thread that
// took it, as a data-layer call takes and ends it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <utility>

#include "dao/pg/core/leaseAdmission.h"
#include "dao/pg/core/stmt.h"

namespace setting { struct PqConfig; }

namespace pg {

// libpq keyword/value connection text with every value quoted, so that a
// value holding blanks, quotes or '=' stays one value. A `timeZone` puts
// every session of the connection in that zone ("" leaves the server's); a
// `statementTimeout` above 0 (seconds) has the server cancel any statement of
// the session that runs longer.
std::string ConnString(const setting::PqConfig& cfg, std::string_view timeZone = {}, int64_t statementTimeout = 0);
// One value quoted for a keyword/value connection text.
std::string QuoteConnValue(std::string_view v);

class Pool;

using PoolClock = std::chrono::steady_clock;

// How long a caller waits for a connection, unless its pool says otherwise.
inline constexpr std::chrono::milliseconds kConnectionWait{std::chrono::seconds(30)};

// A connection borrowed from the pool; it goes back when the lease ends
// (or is closed, when broken or beyond the idle limit).
class Lease {
public:
    Lease() = default;
    Lease(Lease&& o) noexcept
        : pool_(std::exchange(o.pool_, nullptr)),
          conn_(std::move(o.conn_)),
          discard_(std::exchange(o.discard_, false)),
          used_(std::exchange(o.used_, false)),
          kind_(o.kind_),
          heldOn_(std::exchange(o.heldOn_, nullptr)),
          handedOut_(o.handedOut_) {}
    Lease& operator=(Lease&& o) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    explicit operator bool() const { return conn_ != nullptr; }
    // The connection itself; from here on the lease counts as used (Begin
    // no longer takes a fresh connection for it).
    pqxx::connection& operator*() const {
        used_ = true;
        return *conn_;
    }
    pqxx::connection* operator->() const {
        used_ = true;
        return conn_.get();
    }
    // Closes the connection instead of returning it to the pool.
    void Discard() { discard_ = true; }

    // Opens a transaction of type Tx (pqxx::work by default) on the lease.
    // When it is the lease's first use and the connection turns out broken
    // as the transaction begins (nothing has run on it), the connection is
    // dropped and the transaction begun once more on a fresh one; any other
    // failure is thrown as it is.
    template <class Tx = pqxx::work>
    Tx Begin() {
        return BeginWith([](pqxx::connection& conn) { return Tx(conn); });
    }
    // The same with the transaction made by open(connection), for a
    // transaction held by pointer or of a type of the caller's own.
    template <class Open>
    std::invoke_result_t<Open&, pqxx::connection&> BeginWith(Open&& open) {
        if (!std::exchange(used_, true)) {
            try {
                return open(*conn_);
            } catch (const std::exception& e) {
                if (conn_->is_open()) throw;
                Renew(e);  // throws when no fresh connection can be had
            }
        }
        return open(*conn_);
    }

    // Runs a read that changes nothing, outside any transaction, as the
    // lease's first use: read(connection). When the connection turns out
    // broken under it, the read runs once more on a fresh connection, as
    // Begin does (a read that ran did no work to repeat). Only for reads.
    template <class ReadFn>
    std::invoke_result_t<ReadFn&, pqxx::connection&> Read(ReadFn&& read) {
        return BeginWith(read);
    }

private:
    friend class Pool;
    // Counts among the leases its thread holds until it is given back.
    Lease(Pool* p, std::unique_ptr<pqxx::connection> c, LeaseKind kind);
    void Release();
    // Gives the broken connection back to the pool to drop and takes a fresh
    // one of the same kind; throws pqxx::broken_connection when none can be had.
    void Renew(const std::exception& broke);
    // No longer counts among the leases of the thread that took it.
    void LeaveThread();

    Pool* pool_ = nullptr;
    std::unique_ptr<pqxx::connection> conn_;
    bool discard_ = false;
    mutable bool used_ = false;
    LeaseKind kind_ = LeaseKind::Shared;
    int* heldOn_ = nullptr;  // the count of leases of the thread that took it
    PoolClock::time_point handedOut_{};  // when the connection was last known to hold
};

class Pool {
public:
    // maxOpen <= 0: no limit on open connections. maxIdle <= 0: no idle
    // connection is kept; an idle limit above a positive open limit is
    // lowered to it. A caller waits at most waitTimeout for a connection.
    // As many connections as `reservedWorkers` (at most half of a positive
    // maxOpen) are kept for jobs of clients that ran nothing else as they
    // started (taskpool::ClientRanNothingElse).
    Pool(std::string connString, int64_t maxOpen, int64_t maxIdle,
         std::chrono::milliseconds waitTimeout = kConnectionWait, int64_t reservedWorkers = 0);
    ~Pool();

    // A connection, or an empty lease and the error text (not logged here).
    // An idle connection that the server has ended is dropped here, with
    // every other idle one (see Broken), and the next one taken or opened.
    // A kept one when the job on this thread started while its client ran
    // nothing else (taskpool::ClientRanNothingElse), else a shared one.
    Lease Acquire(std::string& err);
    // No new lease from here on; waits (bounded) for the leases out, then
    // closes every connection.
    void Close();

    int64_t OpenCount();
    int64_t IdleCount();

private:
    friend class Lease;
    struct Idle {
        std::unique_ptr<pqxx::connection> conn;
        PoolClock::time_point since;  // back in the pool: it held until then
    };
    Lease Acquire(std::string& err, LeaseKind kind);
    // Each gives back the lease's kind with its connection.
    void Return(std::unique_ptr<pqxx::connection> c, bool discard, LeaseKind kind);
    // Drops a connection found broken that last held at `lastHeld`. The
    // first one of an event (it held after the last sweep) drops every idle
    // connection too, as they date from before the same event, and logs one
    // line; later ones of the same event go silently.
    void Broken(std::unique_ptr<pqxx::connection> c, PoolClock::time_point lastHeld, std::string_view why,
                LeaseKind kind);
    // With mu_ held: a lease of `kind` taken (+1) or given back (-1).
    void CountLease(LeaseKind kind, int64_t change) {
        if (kind == LeaseKind::Shared) sharedOut_ += change;
    }

    const std::string connString_;
    const int64_t maxOpen_;
    const int64_t maxIdle_;
    const std::chrono::milliseconds waitTimeout_;
    const LeaseAdmission admission_;

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Idle> idle_;
    int64_t open_ = 0;  // idle + leased + being opened
    int64_t sharedOut_ = 0;  // shared leases out, those being opened included
    bool closed_ = false;
    PoolClock::time_point swept_{};  // the last time broken connections were found
};

// The process-wide pool opened by Init (nullptr before and after).
Pool* DB();

// A connection of the process-wide pool. On failure the lease is empty and
// `err` holds the error, already logged ("db acquire connection failed").
Lease Acquire(std::string& err);

// Runs a named statement inside `tx`; the statement is prepared on the
// connection the first time that connection runs it.
template <class... Args>
pqxx::result Exec(pqxx::transaction_base& tx, const Stmt& st, Args&&... args) {
    tx.conn().prepare(st.name, st.sql);
    return tx.exec_prepared(st.name, std::forward<Args>(args)...);
}
template <class... Args>
pqxx::result Exec(pqxx::transaction_base& tx, const char* name, const char* sql, Args&&... args) {
    return Exec(tx, Stmt{name, sql}, std::forward<Args>(args)...);
}

// An int[] statement parameter ("{1,2,3}") for `= any($n::int[])`.
inline std::string IntArrayText(const std::vector<int32_t>& ids) {
    std::string text = "{";
    for (int32_t id : ids) text.append(text.size() > 1 ? "," : "").append(std::to_string(id));
    return text += "}";
}

// Logs `msg` at error level with the field `error` and returns the error text.
std::string Fail(std::string_view msg, const std::exception& e);
std::string Fail(std::string_view msg, std::string_view err);
// The "<operation> <step> failed" form.
std::string Fail(std::string_view operation, std::string_view step, const std::exception& e);

// Runs fn(tx) on a pooled connection in one transaction of type Tx
// (pqxx::work by default; pqxx::nontransaction for autocommit) and commits.
// fn may set `failMsg` before each step: a failure of that step (or of the
// commit) is logged once with that message and returned.
template <class Tx = pqxx::work, class Fn>
std::string Run(Fn&& fn, std::string failMsg = "db transaction failed") {
    std::string err;
    Lease c = Acquire(err);
    if (!c) return err;
    try {
        Tx tx = c.Begin<Tx>();
        fn(tx, failMsg);
        tx.commit();
    } catch (const std::exception& e) {
        return Fail(failMsg, e);
    }
    return "";
}

}  // namespace pg
