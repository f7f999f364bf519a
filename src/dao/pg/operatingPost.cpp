/*
 * Stores operating posts in the operatingpost table: reads one by id through the shared cache,
 * lists the live ones, adds, edits and soft-deletes them, and feeds an incremental list sync.
 * Deletion sets dr=1 instead of removing the row, and every write moves ts, which edits and
 * deletes then match to detect a concurrent change. Add and Edit take one table-wide advisory lock
 * inside their transaction before the name check, so the check and the write it guards see the
 * same rows. Readers fill each post's creator and modifier through a PersonMemo before the record
 * is cached or returned.
 */
#include "dao/pg/operatingPost.h"

#include "dao/cache/cache.h"
#include "dao/pg/checks.h"
#include "dao/pg/listsync_impl.h"
#include "dao/pg/personCache.h"
#include "dao/pg/pool.h"
#include "dao/pg/rowreader.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// Columns shared by the list, by-id and sync queries; the quoted aliases name the id inside the
// createuser and modifyuser links.
#define QV_OP_COLUMNS                                                                                  \
    "id, name, description, status, create_time as createdate, createuserid as \"createuser.id\", " \
    "modify_time as modifydate, modifyuserid as \"modifyuser.id\", ts, dr"

// Live posts only, newest stamp first.
constexpr Stmt kGetOPList{"op.list", "select " QV_OP_COLUMNS " from operatingpost where dr=0 order by ts desc"};

// No dr condition: users and quotas that name a deleted post still show it.
constexpr Stmt kGetOPByID{"op.byid", "select " QV_OP_COLUMNS " from operatingpost where id=$1"};

// Counts live posts with the name other than id $2: Add passes 0 so every live post with the name
// counts, Edit passes its own id so a post never clashes with itself.
constexpr Stmt kCheckOPName{"op.checkname", "select count(id) from operatingpost where dr=0 and name=$1 and id <> $2"};

constexpr Stmt kAddOP{"op.add",
                      "insert into operatingpost(name, description, status, createuserid) values($1,$2,$3,$4) "
                      "returning id"};

// Matches only while ts still equals the stamp the caller read; if another writer has moved ts
// since, no row is updated and Edit reports StatusOtherEdit.
constexpr Stmt kEditOP{"op.edit",
                       "update operatingpost set name=$1, description=$2, status=$3, modifyuserid=$4, "
                       "modify_time=current_timestamp, ts=current_timestamp where id=$5 and ts=$6 and dr=0"};

// Soft delete under the same stamp match; a row already at dr=1 is never matched again.
constexpr Stmt kDeleteOP{"op.delete",
                         "update operatingpost set dr=1, modifyuserid=$1, modify_time=current_timestamp, "
                         "ts=current_timestamp where id=$2 and dr=0 and ts=$3"};

// The name check and the write it guards run one at a time, so two
// concurrent writers cannot both store one name.
constexpr Stmt kLockOPs{"op.lock", "select pg_advisory_xact_lock(hashtext('operatingpost'))"};

// Newest stamp after $1, so the sync can tell whether anything changed.
constexpr Stmt kSyncLatest{"op.synclatest", "select ts from operatingpost where ts > $1 order by ts desc limit(1)"};
// No dr condition, so posts deleted since $1 come back with dr=1 alongside the edited ones.
constexpr Stmt kSyncRows{"op.syncrows", "select " QV_OP_COLUMNS " from operatingpost where ts > $1 order by ts desc"};

#undef QV_OP_COLUMNS

// Creator, then modifier, each when its id is above 0.
pub::ResStatus FillLinks(OperatingPost& op, PersonMemo& persons, std::string& err) {
    if (pub::ResStatus st = persons.Fill(op.createuser, err); Failed(st, err)) return st;
    return persons.Fill(op.modifyuser, err);
}

// Runs CheckTakenOn with this table's statement and StatusOPNameExist on whatever transaction the
// caller holds.
pub::ResStatus NameExistOn(pqxx::transaction_base& tx, const std::string& name, int32_t id, std::string& err) {
    return CheckTakenOn(tx, kCheckOPName, name, id, pub::StatusOPNameExist, "OperatingPost.CheckNameExist query failed",
                        err);
}

}  // namespace

// A cache hit returns at once; otherwise the row is read and its links filled before the record is
// cached, so later hits carry the creator and modifier too.
pub::ResStatus OperatingPost::GetInfoByID(std::string& err) {
    err.clear();
    if (ReadCached(pub::DocOP, id, *this)) return pub::StatusOK;
    pub::ResStatus read = LoadRow(*this, "OperatingPost.GetInfoByID db.QueryRow failed", err, kGetOPByID, id);
    // A missing id is reported as StatusInternalError with the no-rows text, not as a no-data
    // status.
    if (read == pub::StatusResNoData) {
        err = Fail("OperatingPost.GetInfoByID db.QueryRow failed", std::string_view("sql: no rows in result set"));
        return pub::StatusInternalError;
    }
    if (read != pub::StatusOK) return read;
    PersonMemo persons;
    if (pub::ResStatus st = FillLinks(*this, persons, err); Failed(st, err)) return st;
    cache::Set(pub::DocOP, id, codec::Encode(*this));
    return pub::StatusOK;
}

std::pair<std::vector<OperatingPost>, pub::ResStatus> GetOPList(std::string& err) {
    err.clear();
    std::vector<OperatingPost> rows;
    if (pub::ResStatus st =
            LoadRows(rows, "GetOPList failed from database", "GetOPList from rows failed", err, kGetOPList);
        st != pub::StatusOK)
        return {{}, st};
    // An empty table gives StatusResNoData with an empty vector; otherwise one PersonMemo serves
    // every row.
    if (rows.empty()) return {{}, pub::StatusResNoData};
    PersonMemo persons;
    return FillEach(std::move(rows), err,
                    [&](OperatingPost& op, std::string& e) { return FillLinks(op, persons, e); });
}

pub::ResStatus OperatingPost::CheckNameExist(std::string& err) const {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    // Runs without a transaction or the advisory lock, so its answer can go stale; Add and Edit
    // repeat the check under the lock.
    pqxx::nontransaction tx(*c);
    return NameExistOn(tx, name, id, err);
}

pub::ResStatus OperatingPost::Add(std::string& err) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        pqxx::work tx(*c);
        Exec(tx, kLockOPs);
        // A new record has no id yet: one posted with an add must not exempt
        // an existing post from the name check.
        if (pub::ResStatus st = NameExistOn(tx, name, 0, err); Failed(st, err)) return st;
        pqxx::result r = Exec(tx, kAddOP, name, description, status, createuser.id);
        // The id returned by the insert; it reaches the record only after the commit succeeds, so
        // a failed add leaves id as it was.
        const int32_t newID = r[0][0].as<int32_t>();
        tx.commit();
        id = newID;
    } catch (const std::exception& e) {
        err = Fail("OperatingPost.Add db.QueryRow failed", e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

pub::ResStatus OperatingPost::Edit(std::string& err) {
    err.clear();
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        try {
            pqxx::work tx(*c);
            Exec(tx, kLockOPs);
            // A duplicate name answers before a stale stamp.
            if (pub::ResStatus st = NameExistOn(tx, name, id, err); Failed(st, err)) return st;
            pqxx::result r = Exec(tx, kEditOP, name, description, status, modifyuser.id, id, ts);
            // No row matched because the stamp is stale or the post is deleted; returning before
            // commit lets the uncommitted work roll back when it is destroyed.
            if (r.affected_rows() == 0) {
                logger::Info("OperatingPost.Edit failed,Other user are Editing");
                return pub::StatusOtherEdit;
            }
            tx.commit();
        } catch (const std::exception& e) {
            err = Fail("OperatingPost.Edit db.exec failed", e);
            return pub::StatusInternalError;
        }
    }
    // Reached only after a committed edit, once the lease's scope has closed.
    DelFromLocalCache();
    return pub::StatusOK;
}

pub::ResStatus OperatingPost::CheckUsed(std::string& err) const { return RunUseCheck(OPUseCheck(), id, err); }

pub::ResStatus OperatingPost::Delete(std::string& err) {
    err.clear();
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        // The use check runs on the same connection before the delete transaction and without the
        // advisory lock; any live user that still names the post stops the delete with the check's
        // status.
        if (pub::ResStatus st = RunUseCheck(*c, OPUseCheck(), id, err); Failed(st, err)) return st;
        try {
            pqxx::work tx(*c);
            pqxx::result r = Exec(tx, kDeleteOP, modifyuser.id, id, ts);
            // A stale ts or an already deleted row updates nothing and reports StatusOtherEdit.
            if (r.affected_rows() == 0) return pub::StatusOtherEdit;
            tx.commit();
        } catch (const std::exception& e) {
            err = Fail("OperatingPost.Delete db.exec failed", e);
            return pub::StatusInternalError;
        }
    }
    DelFromLocalCache();
    return pub::StatusOK;
}

void OperatingPost::DelFromLocalCache() const {
    DropCached(pub::DocOP, id);
}

pub::ResStatus DeleteOPs(const std::vector<OperatingPost>& ops, int32_t modifyUserId, std::string& err) {
    // Built once: the batch uses the post use check, the single-delete statement with its stamp
    // match, and DropCachedByID as its after-commit step.
    static const BatchDelete plan{
        .check = UseCheckStep(OPUseCheck),
        .stmtName = kDeleteOP.name,
        .updateSql = kDeleteOP.sql,
        .beginFailed = "DeleteOPs db.begin failed",
        .prepareFailed = "DeleteOPs tx.Prepare failed",
        .execFailed = "DeleteOPs stmt.exec failed",
        .otherEdit = "DeleteOPs other edit",
        .commitFailed = "DeleteOPs commit failed",
        .afterCommit = DropCachedByID<OperatingPost>,
    };
    return DeleteBatch(plan, BatchItemsOf(ops), modifyUserId, err);
}

pub::ResStatus OPCache::GetOPsCache(std::string& err) {
    static const SyncPlan plan{kSyncLatest, kSyncRows, "OPCache.GetOPsCache query latest ts failed",
                               "OPCache.GetOPsCache  get Cache from database failed",
                               "OPCache.GetOPsCache rows.next failed"};
    // One PersonMemo per sync call fills the links of every row the sync returns.
    PersonMemo persons;
    return RunListSync(
        *this, plan, [&](OperatingPost& op, std::string& e) { return FillLinks(op, persons, e); }, err);
}

const UseCheck& OPUseCheck() {
    // A single row: live sysuser rows whose op_id is this post, with StatusUserUsed as its status.
    static const UseCheck check{"op",
                                "OperatingPost.CheckIsUsed ",
                                {{"用户档案引用", "select count(id) as usednum from sysuser where dr=0 and op_id=$1",
                                  pub::StatusUserUsed}}};
    return check;
}

}  // namespace pg
