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
//       pqxx::work w(*c);
//       auto r = pg::Exec(w, kGetDept, id);  // prepared once per connection
//       w.commit();
//   } catch (const std::exception& e) {
//       return {status, pg::Fail("GetDept query failed", e)};
//   }
//
// A pqxx::work rolls back when it leaves scope without commit; declare it
// after the lease so that it ends first.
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
#include <vector>
#include <utility>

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

// A connection borrowed from the pool; it goes back when the lease ends
// (or is closed, when broken or beyond the idle limit).
class Lease {
public:
    Lease() = default;
    Lease(Lease&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)), conn_(std::move(o.conn_)) {}
    Lease& operator=(Lease&& o) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    explicit operator bool() const { return conn_ != nullptr; }
    pqxx::connection& operator*() const { return *conn_; }
    pqxx::connection* operator->() const { return conn_.get(); }
    // Closes the connection instead of returning it to the pool.
    void Discard() { discard_ = true; }

private:
    friend class Pool;
    Lease(Pool* p, std::unique_ptr<pqxx::connection> c) : pool_(p), conn_(std::move(c)) {}
    void Release();

    Pool* pool_ = nullptr;
    std::unique_ptr<pqxx::connection> conn_;
    bool discard_ = false;
};

class Pool {
public:
    // maxOpen <= 0: no limit on open connections. maxIdle <= 0: no idle
    // connection is kept; an idle limit above a positive open limit is
    // lowered to it. A caller waits at most waitTimeout for a connection.
    Pool(std::string connString, int64_t maxOpen, int64_t maxIdle,
         std::chrono::milliseconds waitTimeout = std::chrono::seconds(30));
    ~Pool();

    // A connection, or an empty lease and the error text (not logged here).
    Lease Acquire(std::string& err);
    // No new lease from here on; waits (bounded) for the leases out, then
    // closes every connection.
    void Close();

    int64_t OpenCount();
    int64_t IdleCount();

private:
    friend class Lease;
    void Return(std::unique_ptr<pqxx::connection> c, bool discard);

    const std::string connString_;
    const int64_t maxOpen_;
    const int64_t maxIdle_;
    const std::chrono::milliseconds waitTimeout_;

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<pqxx::connection>> idle_;
    int64_t open_ = 0;  // idle + leased + being opened
    bool closed_ = false;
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
        Tx tx(*c);
        fn(tx, failMsg);
        tx.commit();
    } catch (const std::exception& e) {
        return Fail(failMsg, e);
    }
    return "";
}

}  // namespace pg
