/*
 * Stores and reads post quotas in PostgreSQL. The LpaQuota write methods pass the record to the
 * generic bill templates together with LQBill, which supplies the statements, the value tuples in
 * parameter order, the link checks, the fills and the error texts. The link check takes an
 * advisory lock on the post and period key before counting other live quotas that hold the pair.
 * The list read runs the client's condition over live headers, then fills each header's post and
 * persons. LpaOPsParams::Get lists the posts that hold a live confirmed quota for one period key.
 */
#include "dao/pg/supplies/lpaQuota.h"

#include <exception>
#include <utility>

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/bill_impl.h"
#include "dao/pg/core/filter_run.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// ---- statements -------------------------------------------------------------

constexpr Stmt kCheckPair{"lq.checkpair",
                          "select count(id) from lpaquota_h where dr=0 and op_id=$1 and period=$2 and id <> $3"};
// Check and write of one post and period key run one at a time: two adds of
// one pair cannot both find it free.
constexpr Stmt kLockPair{"lq.lockpair",
                         "select pg_advisory_xact_lock(hashtextextended('lpaquota_h:' || $1::int || ':' || $2, 0))"};
// A post named by a quota: 0 or a stored record, whatever its dr; its reader
// answers 90902 for an id without a row, so a write naming one is refused
// (as one naming such an article, kArticleLink).
constexpr Link kPostLink{{"link.post", "select count(id) from operatingpost where id=$1"}, pub::StatusResReject,
                         "operating post"};

// distinct gives each post once even when several rows match; only live (dr 0), confirmed (status
// 1) headers whose period equals the key exactly are counted.
constexpr Stmt kPeriodPosts{"lq.periodposts",
                            "select distinct op_id as id from lpaquota_h where dr=0 and status=1 and period=$1"};

// The header columns a client's list condition may name, each with the kind its value is read as.
constexpr Field kLQListFields[] = {
    {"h.op_id", FieldKind::Object},
    {"h.status", FieldKind::Int},
    {"h.createuserid", FieldKind::Object},
    {"h.period", FieldKind::String},
};

// Shared by the count and the data query, so both see the same live headers; the left joins keep a
// quota in the list even when its post or a user has no row.
#define QV_LQ_LIST_FROM                                                                           \
    " from lpaquota_h as h left join operatingpost as op on op.id = h.op_id "                     \
    "left join sysuser as createuser on createuser.id = h.createuserid "                          \
    "left join sysuser as modifyuser on modifyuser.id = h.modifyuserid where (h.dr = 0)"

// The data columns are aliased as "op.id", "createuser.id" and so on, so the row reader sets only
// the ids of the nested records; FillHeadWith fills the rest afterwards.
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

// ---- checks and fills ------------------------------------------------------------

// 0, 12200 when another live quota than `own` (0 for a new one) holds the
// quota's post and period key, or 90902.
pub::ResStatus PairFree(pqxx::transaction_base& tx, const LpaQuota& q, int32_t own, std::string& err) {
    // own is excluded by id: while editing quota 7 that holds post 3 and key P, the count over id
    // <> 7 is 0, so 0 is returned; a new quota for the same pair passes 0, counts 7, and gets
    // 12200.
    try {
        if (Exec(tx, kCheckPair, q.op.id, q.period, own)[0][0].as<int64_t>() > 0) return pub::StatusOPQuotaExist;
    } catch (const std::exception& e) {
        // Any query exception becomes an internal error, with the message in err.
        err = Fail("LpaQuota.CheckOPQuotaExist query failed", e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

// Post, then creator, modifier and confirmer, each when its id is above 0.
pub::ResStatus FillHeadWith(LpaQuota& q, PersonMemo& persons, std::string& err) {
    // A post id of 0 is left unfilled, because a quota may name no post.
    if (q.op.id > 0)
        if (pub::ResStatus st = q.op.GetInfoByID(err); Failed(st, err)) return st;
    // The memo is passed in by the caller, so GetLQList shares one memo across every header in the
    // list.
    for (Person* p : {&q.createuser, &q.modifyuser, &q.confirmuser})
        if (pub::ResStatus st = persons.Fill(*p, err); Failed(st, err)) return st;
    return pub::StatusOK;
}

// ---- the bill ----------------------------------------------------------------------

#define QV_LQ_ROW_COLUMNS \
    "id, hid, rownumber, lp_id as \"lp.id\", quantity, description, status, " QV_BILL_STAMPS

// The policy the bill templates read: record and row types, SQL, statements, value tuples, checks,
// fills and texts.
struct LQBill {
    using Record = LpaQuota;
    using Row = LpaQuotaRow;
    static constexpr BillSql sql = QV_BILL_SQL("lq", "lpaquota_h", "lpaquota_b", QV_LQ_ROW_COLUMNS);
    // The status is fixed at 0 in the SQL, so a new quota is stored free whatever status was
    // posted.
    static constexpr Stmt add{"lq.add",
                              "insert into lpaquota_h(billdate, op_id, period, description, status, createuserid) "
                              "values($1,$2,$3,$4,0,$5) returning id"};
    // This matches no row when the stamp has changed or the quota is confirmed or deleted; the
    // bill template decides which status the caller gets.
    static constexpr Stmt edit{"lq.edit",
                               "update lpaquota_h set billdate=$1, op_id=$2, period=$3, description=$4, "
                               "modifyuserid=$5, modify_time=current_timestamp, ts=current_timestamp "
                               "where id=$6 and ts=$7 and dr=0 and status=0"};
    // The order must follow $1–$4 of both add and edit.
    static auto HeadValues(const Record& r) { return std::make_tuple(r.billdate, r.op.id, r.period, r.description); }
    static constexpr Stmt rowAdd{"lq.rowadd",
                                 "insert into lpaquota_b(hid, rownumber, lp_id, quantity, description, status, "
                                 "createuserid) values($1,$2,$3,$4,$5,0,$6) returning id"};
    // dr is taken from $5, so a row posted with dr 1 is removed in this same stamped update.
    static constexpr Stmt rowEdit{"lq.rowedit",
                                  "update lpaquota_b set rownumber=$1, lp_id=$2, quantity=$3, description=$4, dr=$5, "
                                  "modifyuserid=$6, modify_time=current_timestamp, ts=current_timestamp "
                                  "where id=$7 and hid=$8 and ts=$9 and status=0 and dr=0"};
    // The order must follow $1–$4 of rowAdd and rowEdit.
    static auto RowValues(const Row& w) { return std::make_tuple(w.rownumber, w.lp.id, w.quantity, w.description); }

    // Under the pair's lock, first in the write's transaction: one live quota
    // per post and period key (a new quota's posted id exempts nothing), then
    // the post and every row's article.
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& r, Write op, std::string& err) {
        // The lock is released when the transaction ends, so two writes of the same pair cannot
        // both pass the count below before either commits.
        Exec(tx, kLockPair, r.op.id, r.period);
        // An add passes 0 instead of r.id, so an id sent by the client cannot exclude an existing
        // quota from the count.
        if (pub::ResStatus st = PairFree(tx, r, op == Write::Add ? 0 : r.id, err); Failed(st, err)) return st;
        // A post id of 0 passes; an id with no row is refused with kPostLink's reject status.
        if (pub::ResStatus st = CheckLink(tx, kPostLink, r.op.id, err); st != pub::StatusOK) return st;
        for (const auto& w : *r.body)
            if (pub::ResStatus st = CheckLink(tx, kArticleLink, w.lp.id, err); st != pub::StatusOK) return st;
        return pub::StatusOK;
    }
    // A single quota gets a fresh memo.
    static pub::ResStatus FillHead(Record& r, std::string& err) {
        PersonMemo persons;
        return FillHeadWith(r, persons, err);
    }
    // The article (deleted ones too, through the record cache).
    static pub::ResStatus FillRowLinks(Row& w, PersonMemo&, std::string& err) {
        return FillShared<LaborProtection, &LaborProtection::GetInfoByID, &pub::DocLP>(w.lp, err);
    }

    // The attachment steps have empty texts, because a quota has no attachments.
    static constexpr BillTexts texts{
        .addBegin = "LpaQuota.Add db.Begin failed",
        .addHeader = "LpaQuota.Add tx.QueryRow Failed",
        .addHeadFile = "",
        .addRow = "LpaQuota.Add bodyStmt.QueryRow falied",
        .addRowFile = "",
        .addCommit = "LpaQuota.Add tx.Commit failed",
        .editState = "LpaQuota.Edit db.QueryRow(creator) failed",
        .editBegin = "LpaQuota.Edit db.Begin() failed",
        .editHeader = "LpaQuota.Edit tx.Exec(editHeadSql) failed",
        .editHeadFileUpdate = "",
        .editHeadFileInsert = "",
        .editRowInsert = "LpaQuota.Edit addRowStmt.QueryRow failed",
        .editNewRowFile = "",
        .editRowUpdate = "LpaQuota.Edit updateRowStmt.Exec failed",
        .editRowFileInsert = "",
        .editRowFileUpdate = "",
        .editCommit = "LpaQuota.Edit tx.Commit failed",
        .billState = "LpaQuota read stored state failed",
        .deleteBegin = "LpaQuota.Delete db.Begin failed",
        .deleteHeader = "LpaQuota.Delete tx.Exec(delHeadSql) failed",
        .deleteHeadFile = "",
        .deleteRow = "LpaQuota.Delete delRowStmt.Exec() failed",
        .deleteRowFile = "",
        .deleteCommit = "LpaQuota.Delete tx.Commit failed",
        .confirmBegin = "LpaQuota.Confirm db.Begin failed",
        .confirmHeader = "LpaQuota.Confirm tx.Exec(confirmHeadSql) failed",
        .confirmRow = "LpaQuota.Confirm rowStmt.Exec failed",
        .confirmCommit = "LpaQuota.Confirm tx.Commit failed",
        .cancelBegin = "LpaQuota.CancelConfirm db.Begin failed",
        .cancelHeader = "LpaQuota.CancelConfirm tx.Exec(confirmHeadSql) failed",
        .cancelRow = "LpaQuota.CancelConfirm rowStmt.Exec failed",
        .cancelCommit = "LpaQuota.CancelConfirm tx.Commit failed",
        .detailCount = "GetDetailByHID db.QueryRow(checkSql) failed",
        .bodyQuery = "LpaQuota.GetDetailByHID db.Query(bodySql) failed",
        .bodyRow = "LpaQuota.GetDetailByHID rows.Scan failed",
        .rowFiles = "",
        .links = "LpaQuota check links failed",
    };
};

#undef QV_LQ_ROW_COLUMNS

}  // namespace

// ---- writes ---------------------------------------------------------------------

pub::ResStatus LpaQuota::Add(std::string& err) { return bill::Add<LQBill>(*this, err); }
// A row's posted status plays no part in a quota edit: a stored row is
// guarded by its own stored status, a new row is stored free. The reply is
// the quota as posted.
pub::ResStatus LpaQuota::Edit(std::string& err) {
    // The edit works on a copy, so zeroing the row statuses never reaches *this, and nothing that
    // bill::Edit sets on the copy comes back either.
    LpaQuota sent = *this;
    // With no body posted there are no rows to reset.
    if (sent.body)
        for (auto& w : *sent.body) w.status = 0;
    return bill::Edit<LQBill>(sent, err);
}
pub::ResStatus LpaQuota::Delete(int32_t userId, std::string& err) { return bill::Delete<LQBill>(*this, userId, err); }
pub::ResStatus LpaQuota::Confirm(int32_t userId, std::string& err) {
    return bill::Confirm<LQBill>(*this, userId, err);
}
pub::ResStatus LpaQuota::CancelConfirm(int32_t userId, std::string& err) {
    return bill::CancelConfirm<LQBill>(*this, userId, err);
}

// ---- reads ---------------------------------------------------------------------

pub::ResStatus LpaQuota::CheckOPQuotaExist(std::string& err) const {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        pqxx::nontransaction tx(*c);
        // This check takes no lock, so another write can take the pair before this caller writes;
        // writes repeat the check under the pair's lock in CheckLinks. A new quota's id of 0
        // excludes nothing.
        return PairFree(tx, *this, id, err);
    } catch (const std::exception& e) {
        err = Fail("LpaQuota.CheckOPQuotaExist query failed", e);
        return pub::StatusInternalError;
    }
}

pub::ResStatus LpaQuota::GetDetailByHID(std::string& err) { return bill::GetDetailByHID<LQBill>(*this, err); }

pub::ResStatus GetLQList(const std::string& querystring, std::optional<std::vector<LpaQuota>>& out,
                         std::string& err) {
    err.clear();
    // An error from the list run returns before any fill.
    if (pub::ResStatus st = RunFilteredList(kLQList, querystring, {}, out, err); st != pub::StatusOK) return st;
    PersonMemo persons;
    // FillEach consumes the list; on a failing fill it returns the headers before the failing one,
    // and out is replaced with those.
    auto [filled, st] =
        FillEach(std::move(*out), err, [&](LpaQuota& q, std::string& e) { return FillHeadWith(q, persons, e); });
    out = std::move(filled);
    return st;
}

pub::ResStatus LpaOPsParams::Get(std::string& err) {
    err.clear();
    // Both are cleared first so earlier calls leave nothing behind; after a failing fill, ops
    // holds the posts filled before it.
    ops.clear();
    std::vector<OperatingPost> ids;
    // Only the id column is read, so each post starts with just its id set.
    if (pub::ResStatus st = LoadRows(ids, "LpaOPsParams.Get db.Query failed:", "LpaOPsParams.Get  rows.Scan failed:",
                                     err, kPeriodPosts, period);
        st != pub::StatusOK)
        return st;
    for (auto& post : ids) {
        // A quota stored with post 0 yields an unfilled entry with id 0.
        if (post.id > 0)
            if (pub::ResStatus st = post.GetInfoByID(err); Failed(st, err))
                return st == pub::StatusOK ? pub::StatusInternalError : st;
        ops.push_back(std::move(post));
    }
    return pub::StatusOK;
}

}  // namespace pg

// The codec and row reader of the records of lpaQuota.h.
template struct codec::Record<pg::LpaQuotaRow>;
// These explicit instantiations match the extern declarations in lpaQuota.h, so these templates
// are compiled only here.
template struct codec::Record<pg::LpaQuota>;
template struct codec::Record<pg::LpaOPsParams>;
template struct pg::RowReader<pg::LpaQuotaRow>;
template struct pg::RowReader<pg::LpaQuota>;
