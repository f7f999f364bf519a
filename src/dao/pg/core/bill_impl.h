#pragma once
// The operations of every bill, run from its declaration (bill.h). Only
// bills' .cpp files include this.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dao/pg/core/bill.h"
#include "dao/pg/core/checks.h"
#include "dao/pg/core/personCache.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/core/voucherFile.h"
#include "logger/logger.h"

namespace pg {

// A linked id of a bill write: 0 (none) or a stored record, whatever its dr
// (the readers resolve deleted records too). `missing` is the status its
// reader answers for an id without a row.
struct Link {
    Stmt count;  // $1 the id
    pub::ResStatus missing;
    const char* what;
};

inline constexpr Link kUserLink{{"link.user", "select count(id) from sysuser where id=$1"},
                                pub::StatusUserNotExist, "user"};
inline constexpr Link kDeptLink{{"link.dept", "select count(id) from department where id=$1"},
                                pub::StatusDeptNotExist, "department"};
// The article reader answers 90902 for an id without a row, which would fail
// every later detail, list and wizard run: a write naming one is refused.
inline constexpr Link kArticleLink{{"link.lp", "select count(id) from laborprotection where id=$1"},
                                   pub::StatusResReject, "article"};
// The archive records bills name. Their readers answer 90902 for an id
// without a row, which would fail every later detail and list read of the bill.
inline constexpr Link kSceneItemLink{{"link.si", "select count(id) from sceneitem where id=$1"},
                                     pub::StatusInternalError, "scene item"};
// Live templates only: lists read a row's template through the live-header
// reader, so a deleted one would fail every list that shows the row.
inline constexpr Link kTemplateLink{{"link.eit", "select count(id) from exectivetemplate_h where id=$1 and dr=0"},
                                    pub::StatusInternalError, "executive template"};
inline constexpr Link kItemLink{{"link.eid", "select count(id) from exectiveitem where id=$1"},
                                pub::StatusInternalError, "executive item"};
inline constexpr Link kRiskLevelLink{{"link.rl", "select count(id) from risklevel where id=$1"},
                                     pub::StatusInternalError, "risk level"};

// 0 when `id` is 0 or names a stored record, else the link's status with
// `err`; the count's own failure throws, for the caller's step log.
inline pub::ResStatus CheckLink(pqxx::transaction_base& tx, const Link& link, int32_t id, std::string& err) {
    if (id == 0 || Exists(tx, link.count, id)) return pub::StatusOK;
    err = std::string(link.what) + " " + std::to_string(id) + " does not exist";
    // A refusal a client can mend is its status alone; a 90902 is logged.
    if (link.missing == pub::StatusInternalError) logger::Error(err);
    return link.missing;
}

// CheckLink for every distinct id of a list (a bill's rows naming the same
// person or article many times), first appearance first.
template <class Ids>
pub::ResStatus CheckLinkEach(pqxx::transaction_base& tx, const Link& link, const Ids& ids, std::string& err) {
    std::vector<int32_t> seen;
    for (int32_t id : ids) {
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        if (pub::ResStatus st = CheckLink(tx, link, id, err); st != pub::StatusOK) return st;
    }
    return pub::StatusOK;
}

namespace bill {

template <class D>
using Record = typename D::Record;
template <class D>
using Row = typename D::Row;

namespace detail {

template <class D>
constexpr bool Numbered = requires { D::numberType; };
// A bill without rows names no Row.
template <class D>
constexpr bool HasRows = requires { typename D::Row; };
template <class D>
constexpr bool HeadFiles = requires(Record<D>& r) { D::HeadFiles(r); };
template <class D>
constexpr bool RowFiles = requires { &D::RowFiles; };

// Runs `st` with the values of a tuple put between `before` and `after`.
template <class... Before, class Tuple, class... After>
pqxx::result ExecAround(pqxx::transaction_base& tx, const Stmt& st, std::tuple<Before...> before, const Tuple& values,
                        const After&... after) {
    return std::apply(
        [&](const auto&... v) {
            return std::apply([&](const auto&... b) { return Exec(tx, st, b..., v..., after...); }, before);
        },
        values);
}

// A guarded statement: `noMatch` when it changes no row.
template <class... Args>
pub::ResStatus Guarded(pqxx::transaction_base& tx, const Stmt& st, pub::ResStatus noMatch, const Args&... args) {
    return Exec(tx, st, args...).affected_rows() == 0 ? noMatch : pub::StatusOK;
}

// Attachments written on a copy: the reply keeps them as posted. `asNew`
// stores every one as a new attachment, whatever id it carries.
template <class D>
pub::ResStatus SaveFiles(pqxx::transaction_base& tx, int32_t hid, int32_t rowID,
                         const std::vector<VoucherFile>& posted, bool asNew, int32_t user, FileTexts texts,
                         std::string& err) {
    if (posted.empty()) return pub::StatusOK;
    std::vector<VoucherFile> files = posted;
    if (asNew)
        for (auto& f : files) f.id = 0;
    return SaveVoucherFiles(tx, D::files, hid, rowID, files, user, err, texts);
}

template <class D>
pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record<D>& r, Write op, std::string& err) {
    if constexpr (requires { D::CheckLinks(tx, r, op, err); }) return D::CheckLinks(tx, r, op, err);
    else if constexpr (requires { D::CheckLinks(tx, r, err); }) return D::CheckLinks(tx, r, err);
    return pub::StatusOK;
}

// The header values of an edit: EditValues where the edit writes fewer
// columns than the add, else HeadValues.
template <class D>
auto EditValues(const Record<D>& r) {
    if constexpr (requires { D::EditValues(r); }) return D::EditValues(r);
    else return D::HeadValues(r);
}

// The same for a stored row an edit updates.
template <class D>
auto RowEditValues(const Row<D>& w) {
    if constexpr (requires { D::RowEditValues(w); }) return D::RowEditValues(w);
    else return D::RowValues(w);
}

template <class D>
std::vector<Row<D>>& Body(Record<D>& r) {
    if (!r.body) r.body.emplace();
    return *r.body;
}

inline bool Refused(pub::ResStatus st, const std::string& err) { return st != pub::StatusOK || !err.empty(); }

// A step's status as the writes answer it: an error text alone is a failure
// (90902 where the step gave 0).
inline pub::ResStatus Checked(pub::ResStatus st, const std::string& err) {
    return Refused(st, err) && st == pub::StatusOK ? pub::StatusInternalError : st;
}

// Whether every stored row an edit posts (id not 0) is a row of this bill.
// A row of another bill is refused before any other row test, whatever its
// posted status: its own bill's state is none of this edit's business.
template <class D>
bool PostsOwnRowsOnly(pqxx::transaction_base& tx, const Record<D>& r) {
    std::vector<int32_t> ids;
    for (const auto& w : *r.body)
        if (w.id != 0 && std::find(ids.begin(), ids.end(), w.id) == ids.end()) ids.push_back(w.id);
    if (ids.empty()) return true;
    return Exec(tx, D::sql.rowsOwned, r.id, IntArrayText(ids))[0][0].template as<size_t>() == ids.size();
}

// The stored state of the live header: `gone` when it is not live, 90902 on
// a database failure (logged as `text`).
inline pub::ResStatus ReadState(const Stmt& st, int32_t id, pub::ResStatus gone, const char* text, BillState& out,
                                std::string& err) {
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        pqxx::nontransaction tx(*c);
        pqxx::result r = Exec(tx, st, id);
        if (r.empty()) return gone;
        out.status = r[0][0].as<int16_t>();
        out.creator = r[0][1].as<int32_t>();
        out.confirmer = r[0][2].as<int32_t>();
    } catch (const std::exception& e) {
        err = Fail(text, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

}  // namespace detail

// Creator, confirmer and modifier of a header or row, each when its id is
// above 0: every row fills them so, after its own links, and so do the
// headers that fill them in this order.
template <class R>
pub::ResStatus FillStamps(R& r, PersonMemo& persons, std::string& err) {
    for (Person* p : {&r.createuser, &r.confirmuser, &r.modifyuser})
        if (pub::ResStatus st = persons.Fill(*p, err); Failed(st, err)) return st;
    return pub::StatusOK;
}

// The detail read: 10002 when the header is not live, else the header's
// links (a declaration's FillHead) and the stored live rows appended to
// `body`, each with its links and attachments; the header's own fields stay
// as posted. A failing fill ends it with the rows so far.
template <class D>
pub::ResStatus FillBody(Record<D>& r, std::string& err) {
    std::vector<Row<D>> rows;
    if (pub::ResStatus st = LoadRows(rows, D::texts.bodyQuery, D::texts.bodyRow, err, D::sql.rows, r.id);
        st != pub::StatusOK)
        return st;
    // Rows are filled where they were read and handed over as a whole: a row
    // embeds several people and linked records, and moving each one into the
    // body (and again as the body grew) cost more than the fill itself.
    PersonMemo persons;
    pub::ResStatus result = pub::StatusOK;
    size_t filled = 0;
    for (; filled < rows.size(); ++filled) {
        auto& w = rows[filled];
        pub::ResStatus st = pub::StatusOK;
        if constexpr (requires { D::FillRowLinks(w, persons, err); }) st = D::FillRowLinks(w, persons, err);
        if (!detail::Refused(st, err)) st = FillStamps(w, persons, err);
        if (detail::Refused(st, err)) {
            result = st == pub::StatusOK ? pub::StatusInternalError : st;
            break;
        }
        if constexpr (detail::RowFiles<D>) {
            if (pub::ResStatus st = GetVoucherFiles(D::files, FilesOf::Row, w.id, D::RowFiles(w), err, D::texts.rowFiles);
                st != pub::StatusOK) {
                result = st;
                break;
            }
        }
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(filled), rows.end());
    if (rows.empty()) return result;  // no row leaves the body as it was (null or [])
    if (auto& body = detail::Body<D>(r); body.empty()) {
        body = std::move(rows);
    } else {
        body.insert(body.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return result;
}

template <class D>
pub::ResStatus GetDetailByHID(Record<D>& r, std::string& err) {
    err.clear();
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        try {
            pqxx::nontransaction tx(*c);
            if (!Exists(tx, D::sql.live, r.id)) return pub::StatusDataDeleted;
        } catch (const std::exception& e) {
            err = Fail(D::texts.detailCount, e);
            return pub::StatusInternalError;
        }
    }
    if constexpr (requires { D::FillHead(r, err); }) {
        if (pub::ResStatus st = D::FillHead(r, err); detail::Refused(st, err))
            return st == pub::StatusOK ? pub::StatusInternalError : st;
    }
    // A bill whose detail replaces the posted rows answers an empty list for
    // a bill without live rows.
    if constexpr (requires { D::detailReplacesBody; }) r.body.emplace();
    return FillBody<D>(r, err);
}

// The bill read that delete, confirm and cancel begin with: the posted rows
// are dropped, the detail read loads the stored ones, then the stored state.
// A bill without rows reads its stored state alone; one that is not live
// answers 10001, as its guarded update would.
template <class D>
pub::ResStatus ReadBill(Record<D>& r, BillState& state, std::string& err) {
    if constexpr (!detail::HasRows<D>) {
        err.clear();
        return detail::ReadState(D::sql.state, r.id, pub::StatusOtherEdit, D::texts.billState, state, err);
    } else {
        r.body.reset();
        if (pub::ResStatus st = GetDetailByHID<D>(r, err); st != pub::StatusOK) return st;
        return detail::ReadState(D::sql.state, r.id, pub::StatusDataDeleted, D::texts.billState, state, err);
    }
}

// Stores the bill free with its rows and attachments (creator =
// createuser.id); a numbered bill draws its number first and gives it back on
// any failure. Sets id (and billnumber) after the commit.
template <class D>
pub::ResStatus Add(Record<D>& r, std::string& err, const BillStep& chained = {}) {
    err.clear();
    r.status = 0;
    if constexpr (detail::HasRows<D>) {
        if (!r.body || r.body->empty()) return pub::StatusVoucherNoBody;
        for (auto& w : *r.body) w.status = 0;
    }
    const int32_t user = r.createuser.id;
    int32_t newID = 0;
    std::string number;
    auto writes = [&](pqxx::transaction_base& tx, const char*& step, std::string& e) -> pub::ResStatus {
        step = D::texts.links;
        if (pub::ResStatus st = detail::CheckLinks<D>(tx, r, Write::Add, e); detail::Refused(st, e)) return st;
        step = D::texts.addHeader;
        if constexpr (detail::Numbered<D>)
            newID = detail::ExecAround(tx, D::add, std::make_tuple(number), D::HeadValues(r), user)[0][0]
                        .template as<int32_t>();
        else
            newID = detail::ExecAround(tx, D::add, std::tuple<>(), D::HeadValues(r), user)[0][0]
                        .template as<int32_t>();
        if constexpr (detail::HeadFiles<D>) {
            if (pub::ResStatus st = detail::SaveFiles<D>(tx, newID, 0, D::HeadFiles(r), true, user,
                                                         {D::texts.addHeadFile, D::texts.addHeadFile}, e);
                detail::Refused(st, e))
                return st;
        }
        if constexpr (detail::HasRows<D>) {
            for (auto& w : *r.body) {
                step = D::texts.addRow;
                const int32_t rowID =
                    detail::ExecAround(tx, D::rowAdd, std::make_tuple(newID), D::RowValues(w), user)[0][0]
                        .template as<int32_t>();
                if constexpr (detail::RowFiles<D>) {
                    if (pub::ResStatus st = detail::SaveFiles<D>(tx, newID, rowID, D::RowFiles(w), true, user,
                                                                 {D::texts.addRowFile, D::texts.addRowFile}, e);
                        detail::Refused(st, e))
                        return st;
                }
            }
        }
        if (!chained) return pub::StatusOK;
        // The step sees the new bill's id and number (an execute doc's row
        // step writes them to its source row); a failure takes them back.
        r.id = newID;
        if constexpr (detail::Numbered<D>) r.billnumber = number;
        return chained(tx, e);
    };
    const int32_t postedID = r.id;
    std::string postedNumber;
    if constexpr (detail::Numbered<D>) postedNumber = r.billnumber;
    pub::ResStatus st;
    if constexpr (detail::Numbered<D>)
        st = WriteNumberedBill(D::numberType, r.billdate, number, D::texts.addBegin, D::texts.addCommit, writes, err);
    else
        st = WriteBill(D::texts.addBegin, D::texts.addCommit, writes, err);
    if (st != pub::StatusOK) {
        r.id = postedID;
        if constexpr (detail::Numbered<D>) r.billnumber = std::move(postedNumber);
        return st;
    }
    r.id = newID;
    if constexpr (detail::Numbered<D>) r.billnumber = number;
    return pub::StatusOK;
}

// By the stored creator only; the header guarded by dr, status 0 and its ts;
// the posted rows and attachments reconciled: id 0 inserted, others updated
// only where they belong to this bill, under their ts, with dr as posted.
template <class D>
pub::ResStatus Edit(Record<D>& r, std::string& err) {
    err.clear();
    if constexpr (detail::HasRows<D>)
        if (!r.body || r.body->empty()) return pub::StatusVoucherNoBody;
    const int32_t user = r.modifyuser.id;
    BillState state;
    if (pub::ResStatus st = detail::ReadState(D::sql.state, r.id, pub::StatusOtherEdit, D::texts.editState, state, err);
        st != pub::StatusOK)
        return st;
    if (pub::ResStatus st = BillRule(BillAction::Edit, state, user); st != pub::StatusOK) return st;
    return WriteBill(D::texts.editBegin, D::texts.editCommit, [&](pqxx::transaction_base& tx, const char*& step,
                                                                   std::string& e) -> pub::ResStatus {
        if constexpr (detail::HasRows<D>) {
            step = D::texts.editRowUpdate;
            if (!detail::PostsOwnRowsOnly<D>(tx, r)) return pub::StatusOtherEdit;
        }
        step = D::texts.links;
        if (pub::ResStatus st = detail::CheckLinks<D>(tx, r, Write::Edit, e); detail::Refused(st, e)) return st;
        step = D::texts.editHeader;
        if (detail::ExecAround(tx, D::edit, std::tuple<>(), detail::EditValues<D>(r), user, r.id, r.ts).affected_rows() == 0)
            return pub::StatusOtherEdit;
        if constexpr (detail::HeadFiles<D>) {
            if (pub::ResStatus st = detail::SaveFiles<D>(tx, r.id, 0, D::HeadFiles(r), false, user,
                                                         {D::texts.editHeadFileInsert, D::texts.editHeadFileUpdate}, e);
                detail::Refused(st, e))
                return st;
        }
        if constexpr (detail::HasRows<D>) {
            auto insert = [&](Row<D>& w) -> pub::ResStatus {
                step = D::texts.editRowInsert;
                const int32_t rowID = detail::ExecAround(tx, D::rowAdd, std::make_tuple(r.id), D::RowValues(w), user)[0][0]
                                          .template as<int32_t>();
                if constexpr (detail::RowFiles<D>)
                    return detail::Checked(detail::SaveFiles<D>(tx, r.id, rowID, D::RowFiles(w), true, user,
                                                                {D::texts.editNewRowFile, D::texts.editNewRowFile}, e),
                                           e);
                return pub::StatusOK;
            };
            auto update = [&](Row<D>& w) -> pub::ResStatus {
                step = D::texts.editRowUpdate;
                if (pub::ResStatus st = std::apply(
                        [&](const auto&... v) {
                            return detail::Guarded(tx, D::rowEdit, pub::StatusOtherEdit, v..., w.dr, user, w.id, r.id, w.ts);
                        },
                        detail::RowEditValues<D>(w));
                    st != pub::StatusOK)
                    return st;
                if constexpr (detail::RowFiles<D>)
                    return detail::Checked(detail::SaveFiles<D>(tx, r.id, w.id, D::RowFiles(w), false, user,
                                                                {D::texts.editRowFileInsert, D::texts.editRowFileUpdate}, e),
                                           e);
                return pub::StatusOK;
            };
            // Only free rows are posted back.
            return ReconcileRows(*r.body, insert, update, [](const Row<D>& w) {
                return w.status != 0 ? pub::StatusVoucherNoFree : pub::StatusOK;
            });
        }
        return pub::StatusOK;
    }, err);
}

// Bill read, rules, then the header (under the posted ts), the posted header
// attachments and every stored live row with its attachments (under the
// stamps just read) marked deleted; `chained` last.
template <class D>
pub::ResStatus Delete(Record<D>& r, int32_t user, std::string& err, const BillStep& chained = {}) {
    BillState state;
    if (pub::ResStatus st = ReadBill<D>(r, state, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = BillRule(BillAction::Delete, state, user); st != pub::StatusOK) return st;
    return WriteBill(D::texts.deleteBegin, D::texts.deleteCommit, [&](pqxx::transaction_base& tx, const char*& step,
                                                                       std::string& e) -> pub::ResStatus {
        step = D::texts.deleteHeader;
        if (pub::ResStatus st = detail::Guarded(tx, D::sql.remove, pub::StatusOtherEdit, user, r.id, r.ts);
            st != pub::StatusOK)
            return st;
        if constexpr (detail::HeadFiles<D>) {
            if (pub::ResStatus st = DeleteOwnedVoucherFiles(tx, D::files, r.id, 0, D::HeadFiles(r), user, e,
                                                            D::texts.deleteHeadFile);
                detail::Refused(st, e))
                return st;
        }
        if constexpr (detail::HasRows<D>) {
            if (r.body) {
                for (auto& w : *r.body) {
                    if (w.status != 0) return pub::StatusVoucherNoFree;
                    step = D::texts.deleteRow;
                    if (pub::ResStatus st = detail::Guarded(tx, D::sql.rowRemove, pub::StatusOtherEdit, user, w.id, w.ts);
                        st != pub::StatusOK)
                        return st;
                    if constexpr (detail::RowFiles<D>) {
                        if (pub::ResStatus st = DeleteOwnedVoucherFiles(tx, D::files, r.id, w.id, D::RowFiles(w), user, e,
                                                                        D::texts.deleteRowFile);
                            detail::Refused(st, e))
                            return st;
                    }
                }
            }
        }
        return chained ? chained(tx, e) : pub::StatusOK;
    }, err);
}

// Deletes every bill of the list in one transaction, or none. Each bill is
// read on the batch's own transaction (its stored state and live rows; the
// reply is the list as posted, so no links are filled), tested by the rules
// and deleted as Delete does; the first refusal or failure rolls the whole
// batch back. A batch thus holds one pooled connection however many bills it
// carries. An empty list changes nothing and answers 0.
template <class D>
pub::ResStatus DeleteBatch(const std::vector<Record<D>>& list, int32_t user, std::string& err) {
    static_assert(!detail::HeadFiles<D> && !detail::RowFiles<D>,
                  "a batch delete of a bill with attachments would also have to read and delete them");
    err.clear();
    if (list.empty()) return pub::StatusOK;
    return WriteBill(D::texts.batchBegin, D::texts.batchCommit, [&](pqxx::transaction_base& tx, const char*& step,
                                                                     std::string&) -> pub::ResStatus {
        for (const auto& r : list) {
            step = D::texts.billState;
            pqxx::result state = Exec(tx, D::sql.state, r.id);
            if (state.empty()) return pub::StatusDataDeleted;
            const BillState s{state[0][0].as<int16_t>(), state[0][1].as<int32_t>(), state[0][2].as<int32_t>()};
            if (pub::ResStatus st = BillRule(BillAction::Delete, s, user); st != pub::StatusOK) return st;
            step = D::texts.bodyQuery;
            const std::vector<Row<D>> rows = ReadRows<Row<D>>(Exec(tx, D::sql.rows, r.id));
            step = D::texts.batchHeader;
            if (pub::ResStatus st = detail::Guarded(tx, D::sql.remove, pub::StatusOtherEdit, user, r.id, r.ts);
                st != pub::StatusOK)
                return st;
            for (const auto& w : rows) {
                if (w.status != 0) return pub::StatusVoucherNoFree;
                step = D::texts.batchRow;
                if (pub::ResStatus st = detail::Guarded(tx, D::sql.rowRemove, pub::StatusOtherEdit, user, w.id, w.ts);
                    st != pub::StatusOK)
                    return st;
            }
        }
        return pub::StatusOK;
    }, err);
}

// Bill read, rules, then the header and every stored live row confirmed by
// `user`; `chained` last.
template <class D>
pub::ResStatus Confirm(Record<D>& r, int32_t user, std::string& err, const BillStep& chained = {}) {
    BillState state;
    if (pub::ResStatus st = ReadBill<D>(r, state, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = BillRule(BillAction::Confirm, state, user); st != pub::StatusOK) return st;
    return WriteBill(D::texts.confirmBegin, D::texts.confirmCommit, [&](pqxx::transaction_base& tx, const char*& step,
                                                                         std::string& e) -> pub::ResStatus {
        step = D::texts.confirmHeader;
        if (pub::ResStatus st = detail::Guarded(tx, D::sql.confirm, pub::StatusOtherEdit, user, r.id, r.ts);
            st != pub::StatusOK)
            return st;
        if constexpr (detail::HasRows<D>) {
            if (r.body) {
                for (auto& w : *r.body) {
                    if (w.status != 0) return pub::StatusVoucherNoFree;
                    step = D::texts.confirmRow;
                    if (pub::ResStatus st = detail::Guarded(tx, D::sql.rowConfirm, pub::StatusOtherEdit, user, w.id, w.ts);
                        st != pub::StatusOK)
                        return st;
                }
            }
        }
        return chained ? chained(tx, e) : pub::StatusOK;
    }, err);
}

// Bill read, rules, then the header and every stored live row back to free
// with confirmer 0; `chained` last.
template <class D>
pub::ResStatus CancelConfirm(Record<D>& r, int32_t user, std::string& err, const BillStep& chained = {}) {
    BillState state;
    if (pub::ResStatus st = ReadBill<D>(r, state, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = BillRule(BillAction::CancelConfirm, state, user); st != pub::StatusOK) return st;
    if constexpr (detail::HasRows<D> && requires { D::cancelRowsAbove1; }) {
        if (r.body)
            for (const auto& w : *r.body)
                if (w.status > 1) return D::cancelRowsAbove1;
    }
    return WriteBill(D::texts.cancelBegin, D::texts.cancelCommit, [&](pqxx::transaction_base& tx, const char*& step,
                                                                       std::string& e) -> pub::ResStatus {
        step = D::texts.cancelHeader;
        if (pub::ResStatus st = detail::Guarded(tx, D::sql.unconfirm, pub::StatusOtherEdit, r.id, r.ts);
            st != pub::StatusOK)
            return st;
        if constexpr (detail::HasRows<D>) {
            if (r.body) {
                for (auto& w : *r.body) {
                    if (w.status != 1) return pub::StatusVoucherNoConfirm;
                    step = D::texts.cancelRow;
                    if (pub::ResStatus st = detail::Guarded(tx, D::sql.rowUnconfirm, pub::StatusOtherEdit, w.id, w.ts);
                        st != pub::StatusOK)
                        return st;
                }
            }
        }
        return chained ? chained(tx, e) : pub::StatusOK;
    }, err);
}

// The step of a chained bill's source row for delete, confirm and cancel:
// the row the stored header names (`source`: $1 the bill's id, giving
// source_hid and source_bid), read on the bill's transaction after its
// guarded update, so only id and ts of the posted header count. None when the
// stored bill names no source row; a failed read answers 90902, logged as
// `failText`.
template <class SourceRow, class StepFn>
BillStep StoredSourceStep(Stmt source, int32_t id, StepFn step, const char* failText) {
    return [source, id, step, failText](pqxx::transaction_base& tx, std::string& err) -> pub::ResStatus {
        SourceRow w;
        try {
            const pqxx::result r = Exec(tx, source, id);
            if (r.empty()) return pub::StatusOtherEdit;
            w.hid = r[0][0].as<int32_t>();
            w.id = r[0][1].as<int32_t>();
        } catch (const std::exception& e) {
            err = Fail(failText, e);
            return pub::StatusInternalError;
        }
        if (w.id <= 0) return pub::StatusOK;
        return (w.*step)(tx, err);
    };
}

// Runs a RowStep on the caller's transaction: `hid` the row's header, `id`
// the row, `rowArgs` the values of its move.
template <class... RowArgs>
pub::ResStatus RunRowStep(pqxx::transaction_base& tx, const RowStep& s, int32_t hid, int32_t id, std::string& err,
                          const RowArgs&... rowArgs) {
    err.clear();
    const bool follows = s.head.name != nullptr;
    auto text = [&s](std::string_view what, std::string_view tail = {}) {
        return std::string(s.name).append(" ").append(what).append(tail);
    };
    const char* step = follows ? "lock header" : s.rowText;
    try {
        if (follows) Exec(tx, s.lock, hid);
        step = s.rowText;
        if (Exec(tx, s.row, rowArgs...).affected_rows() < 1) {
            logger::Info(text("row OtherEdit"));
            return pub::StatusWOOtherEdit;
        }
        if (!follows) return pub::StatusOK;
        step = s.testText;
        const pqxx::result test = s.countsRows ? Exec(tx, s.test, hid, id) : Exec(tx, s.test, hid);
        if (test.empty()) {
            err = Fail(text(step, " failed"), "no header " + std::to_string(hid));
            return pub::StatusInternalError;
        }
        if (test[0][0].as<int64_t>() != s.moveWhen) return pub::StatusOK;
        step = "tx.Exec(headSql)";
        if (Exec(tx, s.head, hid).affected_rows() < 1) {
            logger::Info(text("header OtherEdit"));
            return pub::StatusWOOtherEdit;
        }
    } catch (const std::exception& e) {
        err = Fail(text(step, " failed"), e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

}  // namespace bill
}  // namespace pg
