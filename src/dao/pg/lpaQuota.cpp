/*
 * Stores quota bills, each a header in lpaquota_h for an operating post and a period, with rows in
 * lpaquota_b. Add and Edit run in one transaction that first takes an advisory lock on the post
 * and period pair. Under that lock they check that no other live quota holds the pair and that the
 * linked post and articles exist. Edit also requires the stored creator and the posted stamps.
 * Delete, Confirm and CancelConfirm share RunMove, which reloads the stored bill, applies the
 * Move's status and user rules, then updates the header and each row under their stamps. Reads
 * fill posts, articles and persons through a Links memo, so each is read once per call.
 */
#include "dao/pg/lpaQuota.h"

#include <exception>
#include <unordered_map>
#include <utility>

#include "dao/pg/checks.h"
#include "dao/pg/filter_run.h"
#include "dao/pg/personCache.h"
#include "dao/pg/pool.h"
#include "dao/pg/rowreader.h"
#include "logger/logger.h"

namespace pg {

namespace {

// ---- statements -------------------------------------------------------------

constexpr Stmt kCheckPair{"lq.checkpair",
                          "select count(id) from lpaquota_h where dr=0 and op_id=$1 and period=$2 and id <> $3"};
// Check and write of one post and period key run one at a time: two adds of
// one pair cannot both find it free.
constexpr Stmt kLockPair{"lq.lockpair",
                         "select pg_advisory_xact_lock(hashtextextended('lpaquota_h:' || $1::int || ':' || $2, 0))"};
// Counts the row of $1 whether deleted or not.
constexpr Stmt kPostExists{"lq.postexists", "select count(id) from operatingpost where id=$1"};
// Counts the article row of $1 whether deleted or not.
constexpr Stmt kArticleExists{"lq.lpexists", "select count(id) from laborprotection where id=$1"};

// A new header starts with status 0, the free status that edit, delete and confirm require.
constexpr Stmt kAddHead{"lq.addhead",
                        "insert into lpaquota_h(billdate, op_id, period, description, status, createuserid) "
                        "values($1,$2,$3,$4,0,$5) returning id"};
// $7 is the modifier: Add passes 0 and Edit passes its acting user.
constexpr Stmt kAddRow{"lq.addrow",
                       "insert into lpaquota_b(hid, rownumber, lp_id, quantity, description, status, createuserid, "
                       "modifyuserid) values($1,$2,$3,$4,$5,0,$6,$7)"};

// Yields no row for a missing or deleted quota.
constexpr Stmt kCreator{"lq.creator", "select createuserid from lpaquota_h where id=$1 and dr=0"};
// status=0 in the guard means a confirmed quota matches no row, just like a stale stamp.
constexpr Stmt kEditHead{"lq.edithead",
                         "update lpaquota_h set billdate=$1, op_id=$2, period=$3, description=$4, "
                         "modify_time=current_timestamp, modifyuserid=$5, ts=current_timestamp "
                         "where id=$6 and dr=0 and status=0 and ts=$7"};
// dr=$6 lets a posted dr of 1 soft-delete the row; hid=$8 keeps rows of other bills out of reach.
constexpr Stmt kEditRow{"lq.editrow",
                        "update lpaquota_b set rownumber=$1, lp_id=$2, quantity=$3, description=$4, "
                        "modify_time=current_timestamp, modifyuserid=$5, ts=current_timestamp, dr=$6 "
                        "where id=$7 and hid=$8 and ts=$9 and status=0 and dr=0"};

// The stored status and users that RunMove's rules read.
constexpr Stmt kState{"lq.state", "select status, createuserid, confirmuserid from lpaquota_h where id=$1 and dr=0"};
// Deletes the header regardless of status; RunMove has already tested the stored status.
constexpr Stmt kDeleteHead{"lq.deletehead",
                           "update lpaquota_h set dr=1, modify_time=current_timestamp, modifyuserid=$1, "
                           "ts=current_timestamp where id=$2 and dr=0 and ts=$3"};
// Marks one row deleted under its own stamp.
constexpr Stmt kDeleteRow{"lq.deleterow",
                          "update lpaquota_b set dr=1, modify_time=current_timestamp, modifyuserid=$1, "
                          "ts=current_timestamp where id=$2 and dr=0 and ts=$3"};
// Confirms only a free live header whose stamp is still $3.
constexpr Stmt kConfirmHead{"lq.confirmhead",
                            "update lpaquota_h set status=1, confirm_time=current_timestamp, confirmuserid=$1, "
                            "ts=current_timestamp where id=$2 and dr=0 and status=0 and ts=$3"};
// Confirms one free live row under its stamp, recording $1 as confirmer.
constexpr Stmt kConfirmRow{"lq.confirmrow",
                           "update lpaquota_b set status=1, confirm_time=current_timestamp, confirmuserid=$1, "
                           "ts=current_timestamp where id=$2 and dr=0 and status=0 and ts=$3"};
// Cancel-confirm keeps the confirm time and writes no acting user: $1 the
// id, $2 the stamp.
constexpr Stmt kCancelHead{"lq.cancelhead",
                           "update lpaquota_h set status=0, confirmuserid=0, ts=current_timestamp "
                           "where id=$1 and dr=0 and status=1 and ts=$2"};
// Cancels one confirmed live row and clears its confirmer, guarded by its stamp.
constexpr Stmt kCancelRow{"lq.cancelrow",
                          "update lpaquota_b set status=0, confirmuserid=0, ts=current_timestamp "
                          "where id=$1 and dr=0 and status=1 and ts=$2"};

// Counts 1 for a live header, 0 otherwise.
constexpr Stmt kLive{"lq.live", "select count(id) from lpaquota_h where id=$1 and dr=0"};
// Reads only live rows, ordered by rownumber; the quoted aliases put the ids under the nested
// records.
constexpr Stmt kRows{"lq.rows",
                     "select id, hid, rownumber, lp_id as \"lp.id\", quantity, description, status, "
                     "create_time as createdate, createuserid as \"createuser.id\", confirm_time as confirmdate, "
                     "confirmuserid as \"confirmuser.id\", modify_time as modifydate, "
                     "modifyuserid as \"modifyuser.id\", ts, dr "
                     "from lpaquota_b where hid=$1 and dr=0 order by rownumber"};

// Only confirmed live quotas of the period count, and distinct gives each post once.
constexpr Stmt kPeriodPosts{"lq.periodposts",
                            "select distinct op_id as id from lpaquota_h where dr=0 and status=1 and period=$1"};

// The columns a client's filter condition may name, each with the kind its value is read as.
constexpr Field kLQListFields[] = {
    {"h.op_id", FieldKind::Object},
    {"h.status", FieldKind::Int},
    {"h.createuserid", FieldKind::Object},
    {"h.period", FieldKind::String},
};

// Left joins keep headers whose post or user rows are missing.
#define QV_LQ_LIST_FROM                                                                           \
    " from lpaquota_h as h left join operatingpost as op on op.id = h.op_id "                     \
    "left join sysuser as createuser on createuser.id = h.createuserid "                          \
    "left join sysuser as modifyuser on modifyuser.id = h.modifyuserid where (h.dr = 0)"

// Lists the most recently changed quotas first.
constexpr FilteredList kLQList{
    .operation = "GetLQList",
    .fields = kLQListFields,
    .countSql = "select count(h.id)" QV_LQ_LIST_FROM,
    .dataSql = "select h.billdate, h.id, h.op_id as \"op.id\", h.period, h.description, h.status, "
               "h.create_time as createdate, h.createuserid as \"createuser.id\", h.confirm_time as confirmdate, "
               "h.confirmuserid as \"confirmuser.id\", h.modify_time as modifydate, "
               "h.modifyuserid as \"modifyuser.id\", h.dr, h.ts" QV_LQ_LIST_FROM,
    .orderBy = " order by h.ts desc",
    .scanStep = "headRows.Next",
};

#undef QV_LQ_LIST_FROM

// ---- fills --------------------------------------------------------------------

// What one detail or list keeps between its records: each person, post and
// article is read once.
struct Links {
    // Persons shared by every header and row of one call.
    PersonMemo persons;
    // Posts already read, by id.
    std::unordered_map<int32_t, OperatingPost> posts;
    // Articles already read, by id.
    std::unordered_map<int32_t, LaborProtection> articles;

    // Ids of 0 or below are left as they are. A known id is copied from the map, and only a
    // successful read is stored, so a failing id is read again on its next use.
    template <class R, class Map>
    static pub::ResStatus Once(R& r, Map& seen, std::string& err, pub::ResStatus (R::*read)(std::string&)) {
        if (r.id <= 0) return pub::StatusOK;
        if (auto it = seen.find(r.id); it != seen.end()) {
            r = it->second;
            return pub::StatusOK;
        }
        if (pub::ResStatus st = (r.*read)(err); Failed(st, err)) return st;
        seen.emplace(r.id, r);
        return pub::StatusOK;
    }

    // Post, creator, modifier, confirmer.
    pub::ResStatus Header(LpaQuota& q, std::string& err) {
        // The post is filled first; any failure stops before the persons are filled.
        if (auto st = Once(q.op, posts, err, &OperatingPost::GetInfoByID); Failed(st, err)) return st;
        // Each of the three persons goes through the shared memo.
        for (Person* p : {&q.createuser, &q.modifyuser, &q.confirmuser})
            if (auto st = persons.Fill(*p, err); Failed(st, err)) return st;
        return pub::StatusOK;
    }
    // Article, creator, confirmer, modifier.
    pub::ResStatus Row(LpaQuotaRow& r, std::string& err) {
        // The row's article, then its persons, each read through the same memos as the header.
        if (auto st = Once(r.lp, articles, err, &LaborProtection::GetInfoByID); Failed(st, err)) return st;
        for (Person* p : {&r.createuser, &r.confirmuser, &r.modifyuser})
            if (auto st = persons.Fill(*p, err); Failed(st, err)) return st;
        return pub::StatusOK;
    }
};

// A fill that failed without a status of its own is an internal error.
pub::ResStatus FillStatus(pub::ResStatus st) { return st == pub::StatusOK ? pub::StatusInternalError : st; }

// ---- checks ------------------------------------------------------------------------

// 0, 12200 when another live quota than `own` (0 for a new one) holds the
// quota's post and period key, or 90902.
pub::ResStatus PairFree(pqxx::transaction_base& tx, const LpaQuota& q, int32_t own, std::string& err) {
    // id <> $3 leaves the quota's own row out. With a pair held by quota 7, an edit of 7 counts 0
    // and passes, while an add passes 0, counts 1 and gets StatusOPQuotaExist.
    try {
        if (Exec(tx, kCheckPair, q.op.id, q.period, own)[0][0].as<int64_t>() > 0) return pub::StatusOPQuotaExist;
    } catch (const std::exception& e) {
        err = Fail("LpaQuota.CheckOPQuotaExist query failed", e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

// Under the pair's lock: no other live quota of the pair, the post and each
// article either 0 or stored (a dangling id would fail every later detail,
// list and wizard run that fills it). `own` is the quota's own id, 0 on add.
pub::ResStatus CheckWrite(pqxx::transaction_base& tx, const LpaQuota& q, int32_t own, const char* linksFailed,
                          std::string& err) {
    // The lock lasts until the transaction ends; this Exec sits outside the try, so its failure
    // reaches the caller's catch under the caller's current step.
    Exec(tx, kLockPair, q.op.id, q.period);
    // The pair is checked only after the lock is held, so two writers of one pair check one after
    // the other.
    if (pub::ResStatus st = PairFree(tx, q, own, err); Failed(st, err)) return st;
    try {
        // A post id of 0 is allowed; only a positive id must be stored.
        if (q.op.id > 0 && !Exists(tx, kPostExists, q.op.id)) {
            err = "operating post " + std::to_string(q.op.id) + " does not exist";
            return pub::StatusResReject;
        }
        // Callers have tested NoBody before this, so body is set and non-empty here.
        for (const auto& row : *q.body)
            if (row.lp.id > 0 && !Exists(tx, kArticleExists, row.lp.id)) {
                err = "article " + std::to_string(row.lp.id) + " does not exist";
                return pub::StatusResReject;
            }
    } catch (const std::exception& e) {
        err = Fail(linksFailed, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

// True both for an absent body and for an empty one.
bool NoBody(const LpaQuota& q) { return !q.body || q.body->empty(); }

// ---- the moves of a whole bill: delete, confirm, cancel-confirm ------------------

// One move: the rule on the stored header, the guarded header and row
// updates ($1 the acting user, $2 the id, $3 the stamp; without the user
// when writesUser is false) and the log texts.
struct Move {
    // Checked on the stored header and on each stored row.
    int16_t from;                // the status header and rows must have
    pub::ResStatus wrongStatus;  // 90907 or 90909
    bool creatorOnly;            // delete: the stored creator alone (90908)
    bool confirmerOnly;          // cancel-confirm: the stored confirmer alone (90910)
    // Whether the statements take the acting user as $1; when false, the id and the stamp become
    // $1 and $2.
    bool writesUser;
    // The guarded update statements for the header and for each row.
    Stmt head;
    Stmt row;
    // The log texts for the begin, the header update, the row updates and the commit.
    const char* begin;
    const char* headExec;
    const char* rowExec;
    const char* commit;
};

// Delete: a free bill, by its stored creator alone, with the deleting user written.
constexpr Move kDelete{0,
                       pub::StatusVoucherNoFree,
                       true,
                       false,
                       true,
                       kDeleteHead,
                       kDeleteRow,
                       "LpaQuota.Delete db.Begin failed",
                       "LpaQuota.Delete tx.Exec(delHeadSql) failed",
                       "LpaQuota.Delete delRowStmt.Exec() failed",
                       "LpaQuota.Delete tx.Commit failed"};
// Confirm: a free bill, by any user, who is written as confirmer.
constexpr Move kConfirm{0,
                        pub::StatusVoucherNoFree,
                        false,
                        false,
                        true,
                        kConfirmHead,
                        kConfirmRow,
                        "LpaQuota.Confirm db.Begin failed",
                        "LpaQuota.Confirm tx.Exec(confirmHeadSql) failed",
                        "LpaQuota.Confirm rowStmt.Exec failed",
                        "LpaQuota.Confirm tx.Commit failed"};
// Cancel-confirm: a confirmed bill, by its stored confirmer alone, with no user written.
constexpr Move kCancel{1,
                       pub::StatusVoucherNoConfirm,
                       false,
                       true,
                       false,
                       kCancelHead,
                       kCancelRow,
                       "LpaQuota.CancelConfirm db.Begin failed",
                       "LpaQuota.CancelConfirm tx.Exec(confirmHeadSql) failed",
                       "LpaQuota.CancelConfirm rowStmt.Exec failed",
                       "LpaQuota.CancelConfirm tx.Commit failed"};

// The stored header state that decides whether a move is allowed.
struct StoredState {
    int16_t status = 0;
    int32_t createuserid = 0;
    int32_t confirmuserid = 0;
};
// Describes the fields so LoadRow can fill them from kState's columns.
BOOST_DESCRIBE_STRUCT(StoredState, (), (status, createuserid, confirmuserid))

// The bill read, then the move: posted rows play no part; the rules read the
// stored header; the header update takes the posted stamp, each row the
// stamp just loaded.
pub::ResStatus RunMove(LpaQuota& q, const Move& m, int32_t userId, std::string& err) {
    // Dropping the posted rows matters because GetDetailByHID appends stored rows to any body
    // already present.
    q.body.reset();
    // A missing or deleted quota answers StatusDataDeleted here.
    if (pub::ResStatus st = q.GetDetailByHID(err); Failed(st, err)) return st;
    StoredState s;
    // Read outside the move's transaction; the stamp guards below catch any change made after this
    // read.
    pub::ResStatus st = LoadRow(s, "LpaQuota read stored state failed", err, kState, q.id);
    // The header was deleted between the detail read and this read.
    if (st == pub::StatusResNoData) return pub::StatusDataDeleted;
    if (st != pub::StatusOK) return st;
    // For example, Confirm on a stored status of 1 answers kConfirm's wrongStatus before any
    // write.
    if (s.status != m.from) return m.wrongStatus;
    if (m.creatorOnly && s.createuserid != userId) return pub::StatusVoucherOnlyCreateEdit;
    if (m.confirmerOnly && s.confirmuserid != userId) return pub::StatusVoucherCancelConfirmSelf;

    // The connection is taken only after all rules have passed.
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    const char* step = m.begin;
    try {
        pqxx::work tx(*c);
        // True when the guarded update matched a row; the user is passed first only for moves that
        // write it.
        auto guarded = [&](const Stmt& st, int32_t id, const codec::Timestamp& ts) {
            return (m.writesUser ? Exec(tx, st, userId, id, ts) : Exec(tx, st, id, ts)).affected_rows() > 0;
        };
        step = m.headExec;
        // The header is guarded by the posted stamp, which GetDetailByHID leaves unchanged.
        if (!guarded(m.head, q.id, q.ts)) return pub::StatusOtherEdit;
        step = m.rowExec;
        for (const auto& row : *q.body) {
            // Any return inside the try ends before the commit, so the header update is rolled
            // back.
            if (row.status != m.from) return m.wrongStatus;
            if (!guarded(m.row, row.id, row.ts)) return pub::StatusOtherEdit;
        }
        step = m.commit;
        // Header and rows commit together, or none of them does.
        tx.commit();
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

}  // namespace

// ---- writes ---------------------------------------------------------------------

pub::ResStatus LpaQuota::Add(std::string& err) {
    err.clear();
    // Refused before any connection is taken.
    if (NoBody(*this)) return pub::StatusVoucherNoBody;
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    const char* step = "LpaQuota.Add db.Begin failed";
    int32_t newID = 0;
    try {
        // The check, the header and every row are written in one transaction.
        pqxx::work tx(*c);
        // A new quota has no id yet: a posted one exempts nothing.
        if (pub::ResStatus st = CheckWrite(tx, *this, 0, "LpaQuota.Add check links failed", err); Failed(st, err))
            return st;
        step = "LpaQuota.Add tx.QueryRow Failed";
        // The new header's id becomes hid for each row.
        newID = Exec(tx, kAddHead, billdate, op.id, period, description, createuser.id)[0][0].as<int32_t>();
        step = "LpaQuota.Add bodyStmt.QueryRow falied";
        // Each row is written with the header's creator and a modifier of 0.
        for (const auto& row : *body)
            Exec(tx, kAddRow, newID, row.rownumber, row.lp.id, row.quantity, row.description, createuser.id,
                 0);
        step = "LpaQuota.Add tx.Commit failed";
        tx.commit();
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return pub::StatusInternalError;
    }
    // id is set only after the commit, so a failed add leaves it unchanged.
    id = newID;
    return pub::StatusOK;
}

pub::ResStatus LpaQuota::Edit(std::string& err) {
    err.clear();
    if (NoBody(*this)) return pub::StatusVoucherNoBody;
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    const char* step = "LpaQuota.Edit db.Begin() failed";
    try {
        pqxx::work tx(*c);
        // The stored creator decides, whatever the request carries.
        step = "LpaQuota.Edit read creator failed";
        // Read inside the write transaction, so the test and the update see the same state.
        const pqxx::result creator = Exec(tx, kCreator, id);
        // A missing or deleted quota answers StatusOtherEdit.
        if (creator.empty()) return pub::StatusOtherEdit;
        // Only the stored creator may edit.
        if (creator[0][0].as<int32_t>() != modifyuser.id) return pub::StatusVoucherOnlyCreateEdit;
        // A failure of CheckWrite's lock statement is logged under this text.
        step = "LpaQuota.Edit db.Begin() failed";
        if (pub::ResStatus st = CheckWrite(tx, *this, id, "LpaQuota.Edit check links failed", err); Failed(st, err))
            return st;
        // Only a free live header under the posted stamp: a confirmed quota
        // ends here too.
        step = "LpaQuota.Edit tx.Exec(editHeadSql) failed";
        // No row affected means a stale stamp, a deleted header or a confirmed one.
        if (Exec(tx, kEditHead, billdate, op.id, period, description, modifyuser.id, id, ts).affected_rows() == 0)
            return pub::StatusOtherEdit;
        for (const auto& row : *body) {
            // A row with an id is an update under its own stamp, and a posted dr of 1 deletes it.
            if (row.id != 0) {
                step = "LpaQuota.Edit updateRowStmt.Exec failed";
                if (Exec(tx, kEditRow, row.rownumber, row.lp.id, row.quantity, row.description, modifyuser.id, row.dr,
                         row.id, id, row.ts)
                        .affected_rows() == 0)
                    return pub::StatusOtherEdit;
            } else {
                // A row with id 0 is added, with the editing user as both its creator and its
                // modifier.
                step = "LpaQuota.Edit addRowStmt.QueryRow failed";
                Exec(tx, kAddRow, id, row.rownumber, row.lp.id, row.quantity, row.description, modifyuser.id,
                     modifyuser.id);
            }
        }
        step = "LpaQuota.Edit tx.Commit failed";
        tx.commit();
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

pub::ResStatus LpaQuota::Delete(int32_t userId, std::string& err) { return RunMove(*this, kDelete, userId, err); }
pub::ResStatus LpaQuota::Confirm(int32_t userId, std::string& err) { return RunMove(*this, kConfirm, userId, err); }
pub::ResStatus LpaQuota::CancelConfirm(int32_t userId, std::string& err) {
    return RunMove(*this, kCancel, userId, err);
}

// ---- reads ---------------------------------------------------------------------

pub::ResStatus LpaQuota::CheckOPQuotaExist(std::string& err) const {
    // Takes no lock, so its answer can change before a later write; passing its own id keeps a
    // stored quota from counting against itself.
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        pqxx::nontransaction tx(*c);
        return PairFree(tx, *this, id, err);
    } catch (const std::exception& e) {
        err = Fail("LpaQuota.CheckOPQuotaExist query failed", e);
        return pub::StatusInternalError;
    }
}

// Checks liveness, fills the header's links, loads the live rows and appends each filled row to
// body.
pub::ResStatus LpaQuota::GetDetailByHID(std::string& err) {
    err.clear();
    std::vector<LpaQuotaRow> rows;
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        try {
            pqxx::nontransaction tx(*c);
            // The lease ends with this block, before the fills and the row load take their own
            // connections.
            if (!Exists(tx, kLive, id)) return pub::StatusDataDeleted;
        } catch (const std::exception& e) {
            err = Fail("GetDetailByHID db.QueryRow(checkSql) failed", e);
            return pub::StatusInternalError;
        }
    }
    Links links;
    // Header links are filled before any row is read; a fill that failed without a status of its
    // own is turned into an internal error.
    if (pub::ResStatus st = links.Header(*this, err); Failed(st, err)) return FillStatus(st);
    if (pub::ResStatus st = LoadRows(rows, "LpaQuota.GetDetailByHID db.Query(bodySql) failed",
                                     "LpaQuota.GetDetailByHID rows.Scan failed", err, kRows, id);
        st != pub::StatusOK)
        return st;
    // An empty body is created when none is present, so a live quota with no rows reads as an
    // empty list; existing rows stay in front of the loaded ones.
    if (!body) body.emplace();
    for (auto& row : rows) {
        // Rows are appended one at a time, so a fill failure leaves the rows before it in body.
        if (pub::ResStatus st = links.Row(row, err); Failed(st, err)) return FillStatus(st);
        body->push_back(std::move(row));
    }
    return pub::StatusOK;
}

pub::ResStatus GetLQList(const std::string& querystring, std::optional<std::vector<LpaQuota>>& out,
                         std::string& err) {
    err.clear();
    // On a refusal or failure, out is returned as RunFilteredList left it.
    if (pub::ResStatus st = RunFilteredList(kLQList, querystring, {}, out, err); st != pub::StatusOK) return st;
    Links links;
    // One Links memo serves the whole list, so each post and person is read once.
    auto [filled, st] =
        FillEach(std::move(*out), err, [&](LpaQuota& q, std::string& e) { return links.Header(q, e); });
    out = std::move(filled);
    return st;
}

// Lists the posts that have a confirmed live quota for period, each filled.
pub::ResStatus LpaOPsParams::Get(std::string& err) {
    err.clear();
    ops.clear();
    std::vector<OperatingPost> ids;
    if (pub::ResStatus st = LoadRows(ids, "LpaOPsParams.Get db.Query failed:", "LpaOPsParams.Get  rows.Scan failed:",
                                     err, kPeriodPosts, period);
        st != pub::StatusOK)
        return st;
    // A post id of 0 or below is kept in ops without a fill.
    for (auto& post : ids) {
        if (post.id > 0)
            if (pub::ResStatus st = post.GetInfoByID(err); Failed(st, err)) return FillStatus(st);
        ops.push_back(std::move(post));
    }
    return pub::StatusOK;
}

}  // namespace pg
