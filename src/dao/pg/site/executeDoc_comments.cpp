// Comments and reviews on execute docs: what other users write about a doc
// and its rows, and the time they spent reviewing it.
#include "dao/pg/site/executeDoc.h"

#include "dao/pg/core/bill_impl.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

constexpr Stmt kCommentAdd{"edc.add",
                           "insert into executedoc_comment(bid, hid, billnumber, rownumber, sendto_id, content, "
                           "createuserid, sendtime) values($1,$2,$3,$4,$5,$6,$7,"
                           "to_char(current_timestamp, 'YYYYMMDDHH24MI')) returning id"};
constexpr Stmt kComments{"edc.list",
                         "select id, bid, hid, billnumber, rownumber, sendto_id as \"sendto.id\", isread, readtime, "
                         "content, sendtime, create_time as createdate, createuserid as \"createuser.id\", dr, ts "
                         "from executedoc_comment where dr=0 and hid=$1 order by id"};
constexpr Stmt kReviewAdd{"edr.add",
                          "insert into executedoc_review(hid, billnumber, starttime, endtime, consumeseconds, "
                          "createuserid) values($1,$2,$3,$4,$5,$6) returning id"};
constexpr Stmt kReviews{"edr.list",
                        "select id, hid, billnumber, starttime, endtime, consumeseconds, create_time as createdate, "
                        "createuserid as \"createuser.id\", dr, ts from executedoc_review where dr=0 and hid=$1 "
                        "order by id"};

// A review is of a live doc: the doc's own statement, as its bill runs it.
constexpr Stmt kDocLive = QV_BILL_HEAD_SQL("ed", "executedoc_h").live;

// A comment is about a live row of a live doc, the row and doc it names.
constexpr Stmt kCommentRowLive{"edc.rowlive",
                               "select count(b.id) from executedoc_b as b join executedoc_h as h on h.id = b.hid "
                               "where b.id=$1 and b.hid=$2 and b.dr=0 and h.dr=0"};

// One insert returning the new id, in one transaction after `check` (the
// links the entry names: a status other than 0 ends it with nothing written).
template <class Check, class... Args>
pub::ResStatus InsertReturningId(const Stmt& st, const char* failText, Check&& check, int32_t& id, std::string& err,
                                 const Args&... args) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        auto tx = c.Begin();
        if (pub::ResStatus s = check(tx, err); s != pub::StatusOK) return s;
        id = Exec(tx, st, args...)[0][0].template as<int32_t>();
        tx.commit();
    } catch (const std::exception& e) {
        err = Fail(failText, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

// Reads the live entries of one doc into `out` (an empty list when none),
// each with its persons; the first failing fill ends it.
template <class T, class FillFn>
pub::ResStatus ReadOfDoc(const Stmt& st, int32_t hid, const char* queryText, const char* rowText,
                         std::vector<T>& out, std::string& err, FillFn&& fill) {
    err.clear();
    out.clear();
    std::vector<T> rows;
    if (pub::ResStatus s = LoadRows(rows, queryText, rowText, err, st, hid); s != pub::StatusOK) return s;
    PersonMemo persons;
    for (auto& r : rows) {
        if (pub::ResStatus s = fill(r, persons, err); s != pub::StatusOK) return s;
        out.push_back(std::move(r));
    }
    return pub::StatusOK;
}

}  // namespace

// The row as the doc's detail reader answers a doc that is not live (10002);
// the recipient as the person reader answers an unknown user (10100), none (0)
// being allowed.
pub::ResStatus ExecuteDocComment::Add(std::string& err) {
    auto links = [this](pqxx::transaction_base& tx, std::string& e) {
        if (!Exists(tx, kCommentRowLive, bid, hid)) {
            e = "execute-doc row " + std::to_string(bid) + " of doc " + std::to_string(hid) + " is not live";
            return pub::StatusDataDeleted;
        }
        return CheckLink(tx, kUserLink, sendto.id, e);
    };
    return InsertReturningId(kCommentAdd, "ExecuteDocComment.Add db.QueryRow(sqlStr) failed", links, id, err, bid,
                             hid, billnumber, rownumber, sendto.id, content, createuser.id);
}

pub::ResStatus ExecuteDocReview::Add(std::string& err) {
    auto links = [this](pqxx::transaction_base& tx, std::string& e) {
        if (Exists(tx, kDocLive, hid)) return pub::StatusOK;
        e = "execute doc " + std::to_string(hid) + " is not live";
        return pub::StatusDataDeleted;
    };
    return InsertReturningId(kReviewAdd, "ExecuteDocReview.Add db.QueryRow(sqlStr) failed", links, id, err, hid,
                             billnumber, starttime, endtime, consumeseconds, createuser.id);
}

pub::ResStatus CommentsParams::Get(std::string& err) {
    return ReadOfDoc(kComments, hid, "CommentsParams.Get db.Query failed", "CommentsParams.Get rows.Next failed",
                     comments, err, [](ExecuteDocComment& c, PersonMemo& persons, std::string& e) {
                         if (pub::ResStatus st = persons.Fill(c.sendto, e); st != pub::StatusOK) return st;
                         return persons.Fill(c.createuser, e);
                     });
}

pub::ResStatus ReviewsParams::Get(std::string& err) {
    return ReadOfDoc(kReviews, hid, "ReviewsParams.Get db.Query failed", "ReviewsParams.Get db.Query failed",
                     reviews, err,
                     [](ExecuteDocReview& r, PersonMemo& persons, std::string& e) {
                         return persons.Fill(r.createuser, e);
                     });
}

}  // namespace pg

// The codec and row reader of comments and reviews.
template struct codec::Record<pg::ExecuteDocComment>;
template struct codec::Record<pg::ExecuteDocReview>;
template struct codec::Record<pg::CommentsParams>;
template struct codec::Record<pg::ReviewsParams>;
template struct pg::RowReader<pg::ExecuteDocComment>;
template struct pg::RowReader<pg::ExecuteDocReview>;
