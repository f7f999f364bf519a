#include "dao/pg/org/department.h"

#include <unordered_map>

#include "dao/cache/cache.h"
#include "dao/pg/core/checks.h"
#include "dao/pg/archives/dataType.h"
#include "dao/pg/core/fill.h"
#include "dao/pg/core/listsync_impl.h"
#include "dao/pg/core/personCache.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/core/tree.h"
#include "dao/pg/core/usecheck.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

constexpr Stmt kGetDepts{"dept.list", R"SQL(select a.id, a.deptcode as code, a.deptname as name,
    a.fatherid as "fatherid.id", a.leader as "leader.id", a.description, a.status,
    (select count(b.id) as usedFather from department b where b.fatherid = a.id and b.dr=0) as usedfather,
    (select count(c.id) as usedPerson from sysuser c where c.dept_id = a.id and c.dr = 0) as usedperson,
    a.create_time as createdate, a.createuserid as "createuser.id",
    COALESCE(a.modify_time,create_time) as modifydate, COALESCE(a.modifyuserid,0) as "modifyuser.id", a.ts
    from department a where a.dr=0 order by a.ts desc)SQL"};

constexpr Stmt kGetSimpDepts{"dept.simplist", R"SQL(select id, deptcode as code, deptname as name, fatherid,
    leader as "leader.id", description, status, create_time as createdate, ts, dr
    from department where dr=0 order by ts desc)SQL"};

// No dr condition: deleted departments still resolve for the records that name them.
constexpr Stmt kGetSimpDeptByID{"dept.simpbyid", R"SQL(select deptcode as code, deptname as name,
    leader as "leader.id", description, status, ts from department where id=$1)SQL"};

constexpr Stmt kCheckDeptCode{"dept.checkcode",
                              "select count(id) from department where dr=0 and deptcode = $1 and id <> $2"};

constexpr Stmt kAddDept{"dept.add", R"SQL(insert into department(deptcode,deptname,fatherid,leader,description,
    status,create_time,createuserid) values($1,$2,$3,$4,$5,$6,now(),$7) returning id)SQL"};

constexpr Stmt kEditDept{"dept.edit", R"SQL(update department set deptcode=$1, deptname=$2, fatherid=$3, leader=$4,
    description=$5, status=$6, modifyuserid=$7, modify_time=now(), ts=current_timestamp
    where id=$8 and dr=0 and ts=$9)SQL"};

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
constexpr Stmt kUserExists{"dept.userexists", "select count(id) from sysuser where id=$1"};

constexpr Stmt kSyncLatest{"dept.synclatest", "select ts from department where ts > $1 order by ts desc limit(1)"};
constexpr Stmt kSyncRows{"dept.syncrows", R"SQL(select id, deptcode as code, deptname as name, fatherid,
    leader as "leader.id", description, status, create_time as createdate, ts, dr
    from department where ts > $1 order by ts desc)SQL"};

pub::ResStatus CodeExistOn(pqxx::transaction_base& tx, const std::string& code, int32_t id, std::string& err) {
    return CheckTakenOn(tx, kCheckDeptCode, code, id, pub::StatusDeptCodeExist, "CheckDeptCodeExist query failed", err);
}

// The loop check on a transaction's view of the live tree.
pub::ResStatus CheckFatherOn(pqxx::transaction_base& tx, int32_t id, int32_t father, std::string& err) {
    if (father <= 0) return pub::StatusOK;
    if (father == id) return pub::StatusDeptFatherSelf;
    std::vector<SimpDept> list;
    try {
        list = ReadRows<SimpDept>(Exec(tx, kLiveTree));
    } catch (const std::exception& e) {
        err = Fail("GetSimpDepts db.Query failed", e);
        return pub::StatusInternalError;
    }
    if (list.empty()) return pub::StatusResNoData;
    bool loop = false;
    for (const auto& d : FindSimpDeptChildrens(list, id, &loop))
        if (d.id == father) return pub::StatusDeptFatherCircle;
    // The stored links already loop back to this department: any parent
    // would keep a loop that no walk can end.
    if (loop) return pub::StatusDeptFatherCircle;
    return pub::StatusOK;
}

// The parent (0 or a stored department) and the leader (0 or a stored user).
pub::ResStatus CheckLinksOn(pqxx::transaction_base& tx, const Department& d, const char* failMsg, std::string& err) {
    try {
        if (d.fatherid.id > 0 && !Exists(tx, kDeptExists, d.fatherid.id)) {
            err = "parent department " + std::to_string(d.fatherid.id) + " does not exist";
            return pub::StatusDeptNotExist;
        }
        if (d.leader.id > 0 && !Exists(tx, kUserExists, d.leader.id)) {
            err = "leader " + std::to_string(d.leader.id) + " does not exist";
            return pub::StatusUserNotExist;
        }
    } catch (const std::exception& e) {
        err = Fail(failMsg, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

}  // namespace

// ---- readers ------------------------------------------------------------------

pub::ResStatus SimpDept::GetSimpDeptInfoByID(std::string& err) {
    err.clear();
    if (ReadCached(pub::DocSimpDept, id, *this)) return pub::StatusOK;
    pub::ResStatus read = LoadRow(*this, "GetSimpDeptInfoById failed", err, kGetSimpDeptByID, id);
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
    err.clear();
    std::vector<Department> rows;
    if (pub::ResStatus st = LoadRows(rows, "GetDepts db.Query failed", "GetDepts rows.next failed", err, kGetDepts);
        st != pub::StatusOK)
        return {{}, st};
    if (rows.empty()) return {{}, pub::StatusResNoData};
    // Each parent and person is read once per list.
    std::unordered_map<int32_t, SimpDept> parents;
    PersonMemo persons;
    return FillEach(std::move(rows), err, [&](Department& d, std::string& e) {
        pub::ResStatus st = pub::StatusOK;
        if (d.fatherid.id > 0) {
            if (auto it = parents.find(d.fatherid.id); it != parents.end()) {
                d.fatherid = it->second;
            } else {
                st = d.fatherid.GetSimpDeptInfoByID(e);
                if (!Failed(st, e)) parents.emplace(d.fatherid.id, d.fatherid);
            }
        }
        if (!Failed(st, e)) st = persons.Fill(d.leader, e);
        if (!Failed(st, e)) st = persons.Fill(d.createuser, e);
        if (!Failed(st, e)) st = persons.Fill(d.modifyuser, e);
        return st;
    });
}

std::pair<std::vector<SimpDept>, pub::ResStatus> GetSimpDepts(std::string& err) {
    err.clear();
    std::vector<SimpDept> rows;
    if (pub::ResStatus st =
            LoadRows(rows, "GetSimpDepts db.Query failed", "GetSimpDepts rows.next failed", err, kGetSimpDepts);
        st != pub::StatusOK)
        return {{}, st};
    if (rows.empty()) return {{}, pub::StatusResNoData};
    PersonMemo persons;
    return FillEach(std::move(rows), err, [&](SimpDept& d, std::string& e) { return persons.Fill(d.leader, e); });
}

std::vector<SimpDept> FindSimpDeptChildrens(const std::vector<SimpDept>& list, int32_t id, bool* loop) {
    return FindDescendants(list, id, loop);
}

// ---- writes -------------------------------------------------------------------

pub::ResStatus Department::CheckDeptCodeExist(std::string& err) const {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    pqxx::nontransaction tx(*c);
    return CodeExistOn(tx, code, id, err);
}

pub::ResStatus Department::CheckFather(std::string& err) const {
    err.clear();
    if (fatherid.id <= 0) return pub::StatusOK;
    if (fatherid.id == id) return pub::StatusDeptFatherSelf;
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    pqxx::nontransaction tx(*c);
    return CheckFatherOn(tx, id, fatherid.id, err);
}

pub::ResStatus Department::AddDept(std::string& err) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    const char* step = "Department.AddDept lock failed";
    try {
        pqxx::work tx(*c);
        Exec(tx, kLockDepts);
        // A new record has no id yet: one posted with an add must not exempt
        // an existing department from the code check.
        if (pub::ResStatus st = CodeExistOn(tx, code, 0, err); Failed(st, err)) return st;
        if (pub::ResStatus st = CheckLinksOn(tx, *this, "Department.AddDept check links failed", err); Failed(st, err))
            return st;
        step = "department.AddDept stmt.QueryRow failed";
        pqxx::result r = Exec(tx, kAddDept, code, name, fatherid.id, leader.id, description, status, createuser.id);
        const int32_t newID = r[0][0].as<int32_t>();
        step = "department.AddDept commit failed";
        tx.commit();
        id = newID;
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

pub::ResStatus Department::Edit(std::string& err) {
    err.clear();
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        const char* step = "Department.Edit lock failed";
        try {
            pqxx::work tx(*c);
            Exec(tx, kLockDepts);
            if (pub::ResStatus st = CheckFatherOn(tx, id, fatherid.id, err); Failed(st, err)) return st;
            if (pub::ResStatus st = CodeExistOn(tx, code, id, err); Failed(st, err)) return st;
            if (pub::ResStatus st = CheckLinksOn(tx, *this, "Department.Edit check links failed", err); Failed(st, err))
                return st;
            step = "Department.Edit stmt.exec failed";
            pqxx::result r = Exec(tx, kEditDept, code, name, fatherid.id, leader.id, description, status, modifyuser.id,
                                  id, ts);
            if (r.affected_rows() == 0) return pub::StatusOtherEdit;
            step = "Department.Edit commit failed";
            tx.commit();
        } catch (const std::exception& e) {
            err = Fail(step, e);
            return pub::StatusInternalError;
        }
    }
    DelFromLocalCache();
    return pub::StatusOK;
}

pub::ResStatus Department::Delete(std::string& err) {
    err.clear();
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        if (pub::ResStatus st = RunUseCheck(*c, DeptUseCheck(), id, err); Failed(st, err)) return st;
        try {
            pqxx::work tx(*c);
            pqxx::result r = Exec(tx, kDeleteDept, modifyuser.id, id, ts);
            if (r.affected_rows() == 0) {
                logger::Info("Department.DelDept other edit");
                return pub::StatusOtherEdit;
            }
            tx.commit();
        } catch (const std::exception& e) {
            err = Fail("Department.DelDept stmt.exec failed", e);
            return pub::StatusInternalError;
        }
    }
    DelFromLocalCache();
    return pub::StatusOK;
}

void Department::DelFromLocalCache() const {
    DropCached(pub::DocSimpDept, id);
}

pub::ResStatus Department::CheckIsUsed(std::string& err) const { return RunUseCheck(DeptUseCheck(), id, err); }

pub::ResStatus DeleteDepts(const std::vector<Department>& depts, int32_t modifyUserId, std::string& err) {
    static const BatchDelete plan{
        .check = UseCheckStep(DeptUseCheck),
        .stmtName = kDeleteDept.name,
        .updateSql = kDeleteDept.sql,
        .beginFailed = "DeleteDepts db.begin failed",
        .prepareFailed = "Department.DelDept Delete prepare failed",
        .execFailed = "DeleteDepts stmt.exec failed",
        .otherEdit = "DeleteDepts other edit",
        .commitFailed = "DeleteDepts commit failed",
        .afterCommit = [](int32_t id) { DropCached(pub::DocSimpDept, id); },
    };
    return DeleteBatch(plan, BatchItemsOf(depts), modifyUserId, err);
}

// ---- sync ---------------------------------------------------------------------

pub::ResStatus SimpDeptCache::GetLatestSimpDepts(std::string& err) {
    static const SyncPlan plan{kSyncLatest, kSyncRows,
                               "SimpDeptCache.GetLatestSimpDepts get latest ts db.QueryRow failed",
                               "SimpDeptCache.GetLatestSimpDepts db.Qeury failed",
                               "SimpDeptCache.GetLatestSimpDepts rows.next failed"};
    PersonMemo persons;
    return RunListSync(*this, plan, [&](SimpDept& d, std::string& e) { return persons.Fill(d.leader, e); }, err);
}

// ---- indexes ------------------------------------------------------------------

std::string EnsureDeptIndexes() {
    return Run<pqxx::nontransaction>(
        [](pqxx::transaction_base& tx, std::string& failMsg) {
            failMsg = "department index create failed";
            tx.exec("create index if not exists department_fatherid_idx on department (fatherid)");
            failMsg = "sysuser index create failed";
            tx.exec("create index if not exists sysuser_dept_id_idx on sysuser (dept_id)");
        },
        "department index create failed");
}

// ---- use check ----------------------------------------------------------------

const UseCheck& DeptUseCheck() {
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

// The codec and row reader of the records of department.h.
template struct codec::Record<pg::SimpDept>;
template struct codec::Record<pg::Department>;
template struct codec::Record<pg::SimpDeptCache>;
template struct pg::RowReader<pg::SimpDept>;
template struct pg::RowReader<pg::Department>;
