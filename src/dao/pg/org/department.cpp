/*
 * Keeps the department tree in the department table. Full records are listed with counts of live
 * children and members, and added, edited and soft-deleted through the archive:: templates, which
 * DeptArchive configures with this table's statements, code check, link checks, loop check and use
 * check. The short SimpDept form is read by id through the cache, listed, and kept current by an
 * incremental sync. Writes take one advisory lock on the department table, and edits and deletes
 * match only while ts still equals the stamp the caller read.
 */
#include "dao/pg/org/department.h"

#include <unordered_map>

#include "dao/cache/cache.h"
#include "dao/pg/archives/dataType.h"
#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/fill.h"
#include "dao/pg/core/tree_impl.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// The live children and members of every department are counted in one
// pass each and joined once. Counted per row instead, the planner takes its
// guess of a department's children from the spread of fatherid: when most
// departments share one parent it reads the whole table for every row.
constexpr Stmt kGetDepts{"dept.list", R"SQL(select a.id, a.deptcode as code, a.deptname as name,
    a.fatherid as "fatherid.id", a.leader as "leader.id", a.description, a.status,
    coalesce(kids.n, 0) as usedfather, coalesce(staff.n, 0) as usedperson,
    a.create_time as createdate, a.createuserid as "createuser.id",
    COALESCE(a.modify_time,a.create_time) as modifydate, COALESCE(a.modifyuserid,0) as "modifyuser.id", a.ts
    from department a
    left join (select fatherid, count(*) as n from department where dr=0 group by fatherid) as kids
      on kids.fatherid = a.id
    left join (select dept_id, count(*) as n from sysuser where dr=0 group by dept_id) as staff
      on staff.dept_id = a.id
    where a.dr=0 order by a.ts desc)SQL"};

// The short form: no counts and no creator or modifier, only the leader link.
constexpr Stmt kGetSimpDepts{"dept.simplist", R"SQL(select id, deptcode as code, deptname as name, fatherid,
    leader as "leader.id", description, status, create_time as createdate, ts, dr
    from department where dr=0 order by ts desc)SQL"};

// No dr condition: deleted departments still resolve for the records that name them.
constexpr Stmt kGetSimpDeptByID{"dept.simpbyid", R"SQL(select deptcode as code, deptname as name,
    leader as "leader.id", description, status, ts from department where id=$1)SQL"};

// Id $2 is left out so an edited department never clashes with its own code.
constexpr Stmt kCheckDeptCode{"dept.checkcode",
                              "select count(id) from department where dr=0 and deptcode = $1 and id <> $2"};

// Returns the new id; $7 is the creator.
constexpr Stmt kAddDept{"dept.add", R"SQL(insert into department(deptcode,deptname,fatherid,leader,description,
    status,create_time,createuserid) values($1,$2,$3,$4,$5,$6,now(),$7) returning id)SQL"};

// A stale ts or a deleted row matches nothing, which the edit reports as another user's change.
constexpr Stmt kEditDept{"dept.edit", R"SQL(update department set deptcode=$1, deptname=$2, fatherid=$3, leader=$4,
    description=$5, status=$6, modifyuserid=$7, modify_time=now(), ts=current_timestamp
    where id=$8 and dr=0 and ts=$9)SQL"};

// Held once so kDeleteDept, which DeptArchive gives the templates as its remove statement, carries
// it.
constexpr const char* kDeleteDeptSql =
    "update department set dr=1,modify_time=now(),modifyuserid=$1,ts=current_timestamp where id=$2 and dr=0 and ts=$3";
constexpr Stmt kDeleteDept{"dept.delete", kDeleteDeptSql};

// Code checks, loop checks and the writes they guard run one at a time: two
// concurrent writers can neither store one code twice nor close a loop.
constexpr Stmt kLockDepts{"dept.lock", "select pg_advisory_xact_lock(hashtext('department'))"};

// The live tree as the loop check walks it.
constexpr Stmt kLiveTree{"dept.livetree", "select id, fatherid from department where dr=0 order by ts desc"};

// Linked ids must name a stored row (deleted ones still resolve for readers).
constexpr Stmt kDeptExists{"dept.exists", "select count(id) from department where id=$1"};
// Both existence checks count deleted rows too, so a link to a soft-deleted department or user
// passes.
constexpr Stmt kUserExists{"dept.userexists", "select count(id) from sysuser where id=$1"};

// Newest stamp after $1, then every row changed after it, deleted ones included with their dr.
constexpr Stmt kSyncLatest{"dept.synclatest", "select ts from department where ts > $1 order by ts desc limit(1)"};
constexpr Stmt kSyncRows{"dept.syncrows", R"SQL(select id, deptcode as code, deptname as name, fatherid,
    leader as "leader.id", description, status, create_time as createdate, ts, dr
    from department where ts > $1 order by ts desc)SQL"};

// The loop check on a transaction's view of the live tree.
pub::ResStatus CheckFatherOn(pqxx::transaction_base& tx, int32_t id, int32_t father, std::string& err) {
    // A father of 0 or below means a root department, which cannot close a loop.
    if (father <= 0) return pub::StatusOK;
    // Editing department 7 with father 7 returns StatusDeptFatherSelf before any read.
    if (father == id) return pub::StatusDeptFatherSelf;
    std::vector<TreeLink> links;
    try {
        links = ReadRows<TreeLink>(Exec(tx, kLiveTree));
    } catch (const std::exception& e) {
        err = Fail("GetSimpDepts db.Query failed", e);
        return pub::StatusInternalError;
    }
    // An empty live tree yields StatusResNoData instead of OK.
    if (links.empty()) return pub::StatusResNoData;
    // CheckLoop judges the proposed link against the rows just read; making 3 the parent of 2
    // while 3 already sits under 2 would close a loop and report StatusDeptFatherCircle.
    return tree::CheckLoop(links, id, father, pub::StatusDeptFatherCircle);
}

// The settings the archive:: templates read: statements, unique key, bound values, cache kind, use
// check, fill steps, pre-write checks and failure texts.
struct DeptArchive {
    using Record = Department;
    static constexpr ArchiveSql sql{.list = kGetDepts, .remove = kDeleteDept, .lock = kLockDepts};
    static constexpr Stmt unique = kCheckDeptCode;
    static constexpr pub::ResStatus duplicate = pub::StatusDeptCodeExist;
    // The fields bound to kCheckDeptCode's first parameter.
    static auto Key(const Record& d) { return std::tie(d.code); }
    static constexpr Stmt add = kAddDept;
    static constexpr Stmt edit = kEditDept;
    // The order matches $1 to $6 of both kAddDept and kEditDept.
    static auto Values(const Record& d) {
        return std::tie(d.code, d.name, d.fatherid.id, d.leader.id, d.description, d.status);
    }
    // The short record other records embed is the cached one.
    static const pub::DocType& Kind() { return pub::DocSimpDept; }
    static const UseCheck& Uses() { return DeptUseCheck(); }

    // Each parent and person is read once per list.
    struct Memo : ArchiveMemo {
        // Parents read through GetSimpDeptInfoByID, kept beside the persons memo that ArchiveMemo
        // brings.
        LinkMemo<SimpDept, &SimpDept::GetSimpDeptInfoByID> parents;
    };
    // Parent, then leader, then creator and modifier stamps; the first failure stops the fill.
    static pub::ResStatus Fill(Record& d, Memo& memo, std::string& err) {
        if (pub::ResStatus st = memo.parents.Fill(d.fatherid, err); Failed(st, err)) return st;
        if (pub::ResStatus st = memo.persons.Fill(d.leader, err); Failed(st, err)) return st;
        return archive::FillStamps(d, memo.persons, err);
    }

    // An edit's parent is none of the department's own descendants; an add
    // leaves the tree's shape to the parent's existence.
    static pub::ResStatus CheckFirst(pqxx::transaction_base& tx, const Record& d, Write op, std::string& err) {
        // A department being added has no children yet, so only an edit can close a loop.
        return op == Write::Edit ? CheckFatherOn(tx, d.id, d.fatherid.id, err) : pub::StatusOK;
    }
    // The parent (0 or a stored department) and the leader (0 or a stored user).
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& d, Write op, std::string& err) {
        try {
            // Ids of 0 or below mean no link and skip the lookup.
            if (d.fatherid.id > 0 && !Exists(tx, kDeptExists, d.fatherid.id)) {
                err = "parent department " + std::to_string(d.fatherid.id) + " does not exist";
                return pub::StatusDeptNotExist;
            }
            if (d.leader.id > 0 && !Exists(tx, kUserExists, d.leader.id)) {
                err = "leader " + std::to_string(d.leader.id) + " does not exist";
                return pub::StatusUserNotExist;
            }
        } catch (const std::exception& e) {
            // The write kind only chooses the message.
            err = Fail(op == Write::Add ? "Department.AddDept check links failed" : "Department.Edit check links failed",
                       e);
            return pub::StatusInternalError;
        }
        return pub::StatusOK;
    }

    // Failure texts the templates attach to each step; the three single-delete steps share one
    // text.
    static constexpr ArchiveTexts texts{
        .check = "CheckDeptCodeExist query failed",
        .addPrepare = "Department.AddDept lock failed",
        .addInsert = "department.AddDept stmt.QueryRow failed",
        .addCommit = "department.AddDept commit failed",
        .editPrepare = "Department.Edit lock failed",
        .editExec = "Department.Edit stmt.exec failed",
        .editCommit = "Department.Edit commit failed",
        .editOther = nullptr,
        .deletePrepare = "Department.DelDept stmt.exec failed",
        .deleteExec = "Department.DelDept stmt.exec failed",
        .deleteCommit = "Department.DelDept stmt.exec failed",
        .reader = nullptr,
        .listQuery = "GetDepts db.Query failed",
        .listRow = "GetDepts rows.next failed",
        .syncLatest = nullptr,
        .syncRows = nullptr,
        .syncRow = nullptr,
        .batchBegin = "DeleteDepts db.begin failed",
        .batchPrepare = "Department.DelDept Delete prepare failed",
        .batchExec = "DeleteDepts stmt.exec failed",
        .batchCommit = "DeleteDepts commit failed",
        .batchOther = "DeleteDepts other edit",
        .deleteOther = "Department.DelDept other edit",
    };
};

}  // namespace

// ---- readers ------------------------------------------------------------------

pub::ResStatus SimpDept::GetSimpDeptInfoByID(std::string& err) {
    // Cache first, then the database; only the leader is filled, and the filled record is cached
    // under DocSimpDept, the same kind DeptArchive::Kind() names.
    err.clear();
    if (ReadCached(pub::DocSimpDept, id, *this)) return pub::StatusOK;
    pub::ResStatus read = LoadRow(*this, "GetSimpDeptInfoById failed", err, kGetSimpDeptByID, id);
    // A missing id maps to StatusDeptNotExist with the no-rows text.
    if (read == pub::StatusResNoData) {
        err = "sql: no rows in result set";
        return pub::StatusDeptNotExist;
    }
    if (read != pub::StatusOK) return read;
    if (pub::ResStatus st = FillPerson(leader, err); Failed(st, err)) return st;
    cache::Set(pub::DocSimpDept, id, codec::Encode(*this));
    return pub::StatusOK;
}

std::pair<std::vector<Department>, pub::ResStatus> GetDepts(std::string& err) {
    return archive::List<DeptArchive>(err);
}

std::pair<std::vector<SimpDept>, pub::ResStatus> GetSimpDepts(std::string& err) {
    err.clear();
    std::vector<SimpDept> rows;
    if (pub::ResStatus st =
            LoadRows(rows, "GetSimpDepts db.Query failed", "GetSimpDepts rows.next failed", err, kGetSimpDepts);
        st != pub::StatusOK)
        return {{}, st};
    // An empty result gives StatusResNoData; otherwise one PersonMemo serves the leaders of every
    // row.
    if (rows.empty()) return {{}, pub::StatusResNoData};
    PersonMemo persons;
    return FillEach(std::move(rows), err, [&](SimpDept& d, std::string& e) { return persons.Fill(d.leader, e); });
}

std::vector<SimpDept> FindSimpDeptChildrens(const std::vector<SimpDept>& list, int32_t id, bool* loop) {
    // Forwards to FindDescendants, passing loop through as given.
    return FindDescendants(list, id, loop);
}

// ---- writes -------------------------------------------------------------------

pub::ResStatus Department::CheckDeptCodeExist(std::string& err) const {
    return archive::CheckUnique<DeptArchive>(*this, err);
}

pub::ResStatus Department::CheckFather(std::string& err) const {
    err.clear();
    // The root and self cases are settled before a connection is taken.
    if (fatherid.id <= 0) return pub::StatusOK;
    if (fatherid.id == id) return pub::StatusDeptFatherSelf;
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    // The tree is read without the advisory lock, so a concurrent write can change it before the
    // caller acts on the answer.
    pqxx::nontransaction tx(*c);
    return CheckFatherOn(tx, id, fatherid.id, err);
}

pub::ResStatus Department::AddDept(std::string& err) { return archive::Add<DeptArchive>(*this, err); }
pub::ResStatus Department::Edit(std::string& err) { return archive::Edit<DeptArchive>(*this, err); }
pub::ResStatus Department::Delete(std::string& err) { return archive::Delete<DeptArchive>(*this, err); }
void Department::DelFromLocalCache() const { archive::DropCache<DeptArchive>(*this); }

pub::ResStatus Department::CheckIsUsed(std::string& err) const { return archive::CheckUsed<DeptArchive>(*this, err); }

pub::ResStatus DeleteDepts(const std::vector<Department>& depts, int32_t modifyUserId, std::string& err) {
    return archive::DeleteMany<DeptArchive>(depts, modifyUserId, err);
}

// ---- sync ---------------------------------------------------------------------

pub::ResStatus SimpDeptCache::GetLatestSimpDepts(std::string& err) {
    static const SyncPlan plan{kSyncLatest, kSyncRows,
                               "SimpDeptCache.GetLatestSimpDepts get latest ts db.QueryRow failed",
                               "SimpDeptCache.GetLatestSimpDepts db.Qeury failed",
                               "SimpDeptCache.GetLatestSimpDepts rows.next failed"};
    // One PersonMemo per call fills the leaders of the rows the sync returns.
    PersonMemo persons;
    return RunListSync(*this, plan, [&](SimpDept& d, std::string& e) { return persons.Fill(d.leader, e); }, err);
}

// ---- indexes ------------------------------------------------------------------

std::string EnsureDeptIndexes() {
    // Runs outside a transaction with if not exists, so a repeat call on a database that has the
    // indexes changes nothing; the fatherid and dept_id indexes serve the grouped counts of
    // kGetDepts and the use checks that filter on those columns. An empty string means success.
    return Run<pqxx::nontransaction>(
        [](pqxx::transaction_base& tx, std::string& failMsg) {
            // failMsg is set before each statement, so a failure names the index being created.
            failMsg = "department index create failed";
            tx.exec("create index if not exists department_fatherid_idx on department (fatherid)");
            failMsg = "sysuser index create failed";
            tx.exec("create index if not exists sysuser_dept_id_idx on sysuser (dept_id)");
        },
        "department index create failed");
}

// ---- use check ----------------------------------------------------------------

const UseCheck& DeptUseCheck() {
    // Built once on the first call. Each row pairs a label, a count query on the department id and
    // the status it reports; ValueRefRows must return at least six rows for the indexes used
    // below.
    static const UseCheck check = [] {
        // The value rows of the department picker (520): the first four
        // follow the users row, the last two the execute-doc row.
        auto values = ValueRefRows(kTypeDept);
        UseCheck c{"dept", "Department.CheckIsUsed ", {}};
        c.rows = {
            {"存在下级部门", "select count(id) as usednum from department where fatherid=$1 and dr=0",
             pub::StatusDeptLowLevelExist},
            {"人员档案引用", "select count(id) as usernum from sysuser where dept_id = $1 and dr=0", pub::StatusUserUsed},
            values[0],
            values[1],
            values[2],
            values[3],
            {"被现场档案所属部门引用", "select count(id) from sceneitem where subdept_id=$1 and dr=0", pub::StatusSIUsed},
            {"被现场档案责任部门引用", "select count(id) from sceneitem where respdept_id=$1 and dr=0",
             pub::StatusSIUsed},
            {"被指令单引用", "select count(id) from workorder_h where dept_id=$1 and dr=0", pub::StatusWOUsed},
            {"被执行单引用", "select count(id) from executedoc_h where dept_id=$1 and dr=0", pub::StatusEDUsed},
            values[4],
            values[5],
            {"被问题处理单引用", "select count(id) from disposedoc where dept_id=$1 and dr=0", pub::StatusDDUsed},
            {"被培训记录表头部门引用", "select count(id) from trainrecord_h where dept_id=$1 and dr=0",
             pub::StatusTRDeptUsed},
            {"被劳保用品发放单发放部门引用", "select count(id) from lpaissuedoc_h where dept_id=$1 and dr=0",
             pub::StatusLIDDeptUsed},
        };
        return c;
    }();
    return check;
}

}  // namespace pg

// The codec and row reader of the records of department.h, and the fill of a
// shared link to a department.
template pub::ResStatus pg::FillShared<pg::SimpDept, &pg::SimpDept::GetSimpDeptInfoByID, &pub::DocSimpDept>(
    codec::Shared<pg::SimpDept>&, std::string&);
template struct codec::Record<pg::SimpDept>;
template struct codec::Record<pg::Department>;
template struct codec::Record<pg::SimpDeptCache>;
template struct pg::RowReader<pg::SimpDept>;
template struct pg::RowReader<pg::Department>;
