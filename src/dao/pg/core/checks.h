#pragma once
// The one set of small steps that the data layer's record kinds run alike:
// the existence and "is this name or code taken by another live record"
// counts, reading one row or a list of rows, a single soft delete, the cached
// copy of a record, and the glue of a batch delete. Each answers a status
// and, on a failure, the error text; every log text stays the caller's own.
#include <exception>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao/cache/cache.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/core/usecheck.h"
#include "pkg/codec/codec.h"
#include "pub/code.h"
#include "pub/doctype.h"

namespace pg {

// Whether the count `st` ($1 an id, then any further keys) finds the record:
// failures throw, for the caller's own step log.
template <class... Keys>
bool Exists(pqxx::transaction_base& tx, const Stmt& st, int32_t id, const Keys&... keys) {
    return Exec(tx, st, id, keys...)[0][0].template as<int64_t>() > 0;
}

// A linked id of a write is 0 or names a stored record, deleted ones too
// (`st` counts it, $1 the id): 0, else 90903 with `err` naming it. One
// dangling id would make every list that embeds the record answer 90902.
// Failures throw, for the caller's own step log.
inline pub::ResStatus CheckLinkedId(pqxx::transaction_base& tx, const Stmt& st, int32_t id, std::string_view what,
                                    std::string& err) {
    if (id == 0 || Exists(tx, st, id)) return pub::StatusOK;
    err = std::string(what) + " " + std::to_string(id) + " does not exist";
    return pub::StatusResReject;
}

// Whether `st` ($1 the value, $2 the record's own id, 0 for a new record)
// counts another live record that holds `value`: failures throw, for the
// caller's own step log.
template <class V>
bool Taken(pqxx::transaction_base& tx, const Stmt& st, const V& value, int32_t id) {
    return Exec(tx, st, value, id)[0][0].template as<int64_t>() > 0;
}

// Counts, in `tx`, the other live records that hold `value`: `st` takes $1 the
// value and $2 the record's own id (0 for a new record). Answers `taken` when
// it counts any, 90902 with `err` when the count fails (logged as failMsg),
// else 0.
template <class V>
pub::ResStatus CheckTakenOn(pqxx::transaction_base& tx, const Stmt& st, const V& value, int32_t id,
                            pub::ResStatus taken, std::string_view failMsg, std::string& err) {
    try {
        if (Taken(tx, st, value, id)) return taken;
    } catch (const std::exception& e) {
        err = Fail(failMsg, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

// The same on a pooled connection, outside any transaction; a connection that
// fails to start the statement is logged as failMsg too.
template <class V>
pub::ResStatus CheckTaken(const Stmt& st, const V& value, int32_t id, pub::ResStatus taken, std::string_view failMsg,
                          std::string& err) {
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        pqxx::nontransaction tx(*c);
        if (Taken(tx, st, value, id)) return taken;
    } catch (const std::exception& e) {
        err = Fail(failMsg, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

// A step went wrong: a status other than 0, or an error text.
inline bool Failed(pub::ResStatus st, const std::string& err) { return st != pub::StatusOK || !err.empty(); }

// Runs `writes(tx, step, err)` in one transaction on a pooled connection and
// commits. `step` names the statement about to run: a database error is
// logged under it once and answers 90902 (a failed begin or commit under its
// text). A status other than 0, or an error text alone (90902), rolls back
// and is answered. `inDoubt`, where given, tells a commit whose outcome is
// unknown (the connection broke while committing): the writes may be stored.
template <class Writes>
pub::ResStatus WriteSteps(const char* beginText, const char* commitText, Writes&& writes, std::string& err,
                          bool* inDoubt = nullptr) {
    err.clear();
    if (inDoubt) *inDoubt = false;
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    const char* step = beginText;
    try {
        auto tx = c.Begin();
        if (pub::ResStatus st = writes(static_cast<pqxx::transaction_base&>(tx), step, err); Failed(st, err))
            return st == pub::StatusOK ? pub::StatusInternalError : st;  // the work rolls back
        step = commitText;
        tx.commit();
    } catch (const pqxx::in_doubt_error& e) {
        if (inDoubt) *inDoubt = true;
        err = Fail(step, e);
        return pub::StatusInternalError;
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

namespace detail {

// Reads every row that query() gives into `out`; see LoadRowsOn.
template <class T, class Query>
pub::ResStatus LoadRowsBy(Query&& query, std::vector<T>& out, std::string_view queryFailed,
                          std::string_view readFailed, std::string& err) {
    std::string_view step = queryFailed;
    try {
        pqxx::result r = query();
        step = readFailed;
        out = ReadRows<T>(r);
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

}  // namespace detail

// Reads every row of `st` into `out` on `conn` outside any transaction. A
// failing query is logged as queryFailed, a row that does not read as
// readFailed; both answer 90902 with `err` and leave `out` as it was.
template <class T, class... Args>
pub::ResStatus LoadRowsOn(pqxx::connection& conn, std::vector<T>& out, std::string_view queryFailed,
                          std::string_view readFailed, std::string& err, const Stmt& st, const Args&... args) {
    return detail::LoadRowsBy(
        [&] {
            pqxx::nontransaction tx(conn);
            return Exec(tx, st, args...);
        },
        out, queryFailed, readFailed, err);
}

// The same on a pooled connection, which goes back before return; a
// connection found broken by the query is replaced once (Lease::Read).
template <class T, class... Args>
pub::ResStatus LoadRows(std::vector<T>& out, std::string_view queryFailed, std::string_view readFailed,
                        std::string& err, const Stmt& st, const Args&... args) {
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    return detail::LoadRowsBy(
        [&] {
            return c.Read([&](pqxx::connection& conn) {
                pqxx::nontransaction tx(conn);
                return Exec(tx, st, args...);
            });
        },
        out, queryFailed, readFailed, err);
}

// LoadRows into an optional list: reset first, and left empty (not an empty
// list) when there are no rows.
template <class T, class... Args>
pub::ResStatus LoadOptionalRows(std::optional<std::vector<T>>& out, std::string_view queryFailed,
                                std::string_view readFailed, std::string& err, const Stmt& st, const Args&... args) {
    out.reset();
    std::vector<T> rows;
    if (auto s = LoadRows(rows, queryFailed, readFailed, err, st, args...); s != pub::StatusOK) return s;
    if (!rows.empty()) out = std::move(rows);
    return pub::StatusOK;
}

// Reads the first row of `st` into `out` on a pooled connection outside any
// transaction, the connection going back before return. Answers 0,
// StatusResNoData when there is no row (nothing logged, `err` untouched: the
// caller answers it), or 90902 with `err` (logged as failMsg).
template <class T, class... Args>
pub::ResStatus LoadRow(T& out, std::string_view failMsg, std::string& err, const Stmt& st, const Args&... args) {
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        pqxx::result r = c.Read([&](pqxx::connection& conn) {
            pqxx::nontransaction tx(conn);
            return Exec(tx, st, args...);
        });
        if (r.empty()) return pub::StatusResNoData;
        ReadRow(r[0], out);
    } catch (const std::exception& e) {
        err = Fail(failMsg, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

// Runs the guarded soft delete `st` outside any transaction on a pooled
// connection: 0, 10001 when it changes no row (left to the caller to log), or
// dbFail with `err` when the connection or the statement fails (logged as
// execFailed for the statement, prepareFailed for anything else).
template <class... Args>
pub::ResStatus SoftDelete(pub::ResStatus dbFail, std::string_view execFailed, std::string_view prepareFailed,
                          std::string& err, const Stmt& st, const Args&... args) {
    Lease c = Acquire(err);
    if (!c) return dbFail;
    std::string_view step = prepareFailed;
    try {
        pqxx::nontransaction tx(*c);
        step = execFailed;
        if (Exec(tx, st, args...).affected_rows() == 0) return pub::StatusOtherEdit;
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return dbFail;
    }
    return pub::StatusOK;
}

// Decodes the cached copy of record `id` of kind `doc` into `out`: true on a
// hit. A failed cache read counts as a miss; a copy that does not decode is
// not reported and leaves `out` as far as it was decoded.
template <class T>
bool ReadCached(const pub::DocType& doc, int32_t id, T& out) {
    int32_t exist = 0;
    std::string cached;
    if (!cache::Get(doc, id, exist, cached).empty() || exist != 1) return false;
    codec::Decode(cached, out);
    return true;
}

// Drops the cached copy of record `id` of kind `doc`, only when there is one:
// the in-process cache reports deleting a missing key as an error.
inline void DropCached(const pub::DocType& doc, int32_t id) {
    int32_t exist = 0;
    std::string v;
    if (cache::Get(doc, id, exist, v).empty() && exist == 1) cache::Del(doc, id);
}

// Runs `fill(row, err)` on each row in order. On the first failing row the
// list is cut before it and answered with the row's status (90902 where the
// fill gave 0 with an error text); else the whole list with 0.
template <class T, class Fill>
std::pair<std::vector<T>, pub::ResStatus> FillEach(std::vector<T> rows, std::string& err, Fill&& fill) {
    for (size_t i = 0; i < rows.size(); ++i) {
        if (pub::ResStatus st = fill(rows[i], err); Failed(st, err)) {
            rows.resize(i);
            return {std::move(rows), st == pub::StatusOK ? pub::StatusInternalError : st};
        }
    }
    return {std::move(rows), pub::StatusOK};
}

// Takes every row, whatever it is.
struct AdmitAll {
    template <class Row>
    pub::ResStatus operator()(const Row&) const {
        return pub::StatusOK;
    }
};

// The rows an edit posts, reconciled with the stored ones in posted order:
// `admit` may refuse a row first; then a row with id 0 is new (`insert`), any
// other is stored and `update` writes it under its own guard (dr as posted).
// Each answers 0 or the status that ends the edit (10001 for a guard that
// matched nothing); failures throw, for the caller's step log.
template <class Rows, class Insert, class Update, class Admit = AdmitAll>
pub::ResStatus ReconcileRows(Rows& rows, Insert&& insert, Update&& update, Admit&& admit = {}) {
    for (auto& row : rows) {
        pub::ResStatus st = admit(row);
        if (st == pub::StatusOK) st = row.id == 0 ? insert(row) : update(row);
        if (st != pub::StatusOK) return st;
    }
    return pub::StatusOK;
}

// The check step of a batch delete whose records are guarded by the use check
// `useCheck` gives.
inline auto UseCheckStep(const UseCheck& (*useCheck)()) {
    return [useCheck](pqxx::connection_base& conn, int32_t id, std::string& err) {
        return RunUseCheck(conn, useCheck(), id, err);
    };
}

// The id and posted stamp of each record of a batch, in posted order.
template <class R>
std::vector<BatchItem> BatchItemsOf(const std::vector<R>& records) {
    std::vector<BatchItem> items;
    items.reserve(records.size());
    for (const auto& r : records) items.push_back({r.id, r.ts, {}});
    return items;
}

}  // namespace pg
