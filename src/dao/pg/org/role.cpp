/*
 * Implements roles through RoleArchive, a traits struct that gives the shared archive templates
 * its statements plus hooks for what a role adds. These are membership rows written in the same
 * transaction as the role, the member fill on read, and a rights-cache drop after commit.
 * RoleMenuUpdate rewrites a role's menu rights separately, inside one WriteSteps transaction
 * guarded by the role's ts. Role names are unique among live roles only through the count check,
 * which runs under an advisory lock.
 */
#include "dao/pg/org/role.h"

#include <pqxx/pqxx>
#include <unordered_set>

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/fill.h"
#include "dao/pg/core/indexes.h"
#include "dao/pg/org/right.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// Every role's rights and members are counted in one pass over each table
// and joined once, not looked up again for every role.
constexpr Stmt kRoleList{"role.list", R"(
select r.id, r.rolename as name, coalesce(r.description, '') as description, r.systemflag, r.alluserflag,
       r.create_time as createdate, r.createuserid as "createuser.id",
       r.modify_time as modifydate, r.modifyuserid as "modifyuser.id", r.dr, r.ts,
       coalesce(menus.n, 0) as usedrolemenu, coalesce(members.n, 0) as useduserrole
from sysrole r
left join (select role_id, count(*) as n from sysrolemenu group by role_id) as menus on menus.role_id = r.id
left join (select role_id, count(*) as n from sysuserrole group by role_id) as members on members.role_id = r.id
where r.dr = 0 order by r.rolename asc)"};

// Live users that hold a membership row for role $1. The left join keeps users with no department;
// their department fields come back as 0 and empty text.
constexpr Stmt kRoleMembers{"role.members", R"(
select u.id, u.usercode as code, u.username as name, coalesce(u.file_id, 0) as "avatar.fileid",
       coalesce(u.dept_id, 0) as deptid, coalesce(d.deptcode, '') as deptcode, coalesce(d.deptname, '') as deptname,
       coalesce(u.description, '') as description, coalesce(u.mobile, '') as mobile, coalesce(u.email, '') as email,
       coalesce(u.gender, 0) as gender, u.systemflag, u.status, u.create_time as createdate, u.ts, u.dr
from sysuser u left join department d on d.id = u.dept_id
where u.dr = 0 and u.id in (select user_id from sysuserrole where role_id = $1))"};

// $2 excludes the role itself, so an edit that keeps its name passes the check.
constexpr Stmt kRoleNameCount{"role.namecount",
                              "select count(id) from sysrole where dr = 0 and rolename = $1 and id <> $2"};

// Role names are unique among live roles by the service's check alone: the
// check and the write run under this lock so that two writers cannot both
// pass it.
constexpr Stmt kRoleNameLock{"role.namelock", "select pg_advisory_xact_lock(hashtext('sysrole.rolename'))"};

constexpr Stmt kRoleInsert{"role.insert", R"(
insert into sysrole(rolename, description, createuserid) values ($1, $2, $3) returning id)"};

constexpr Stmt kRoleUpdate{"role.update", R"(
update sysrole set rolename = $1, description = $2, modifyuserid = $3, modify_time = current_timestamp,
       ts = current_timestamp
where id = $4 and ts = $5 and dr = 0)"};

// Deletion only sets dr=1, under the same id and ts guard as the update; membership and rights
// rows are not touched here.
constexpr Stmt kRoleSoftDelete{"role.delete", R"(
update sysrole set dr = 1, ts = current_timestamp, modify_time = current_timestamp, modifyuserid = $1
where id = $2 and ts = $3 and dr = 0)"};

// Changes nothing but the stamp and the modifier. This lets a rights update apply the role's ts
// guard, and it makes any edit still holding the old ts fail.
constexpr Stmt kRoleTouch{"role.touch", R"(
update sysrole set ts = current_timestamp, modify_time = current_timestamp, modifyuserid = $1
where id = $2 and ts = $3 and dr = 0)"};

constexpr Stmt kMemberDelete{"role.member.delete", "delete from sysuserrole where role_id = $1"};
constexpr Stmt kMemberInsert{"role.member.insert",
                             "insert into sysuserrole(user_id, role_id, createuserid) values ($1, $2, $3)"};
// No dr filter, so a user marked deleted still passes the member check.
constexpr Stmt kUserExists{"role.user.exists", "select count(id) from sysuser where id = $1"};

// The inner join drops any right whose menu id has no sysmenu row. The coalesces turn null columns
// into 0, empty text or false.
constexpr Stmt kRightsRead{"role.rights", R"(
select m.id, coalesce(m.fatherid, 0) as fatherid, coalesce(m.title, '') as title, coalesce(m.path, '') as path,
       coalesce(m.icon, '') as icon, coalesce(m.component, '') as component,
       coalesce(rm.selected, false) as selected, coalesce(rm.indeterminate, false) as indeterminate
from sysrolemenu rm join sysmenu m on m.id = rm.menu_id where rm.role_id = $1)"};
constexpr Stmt kRightsDelete{"role.rights.delete", "delete from sysrolemenu where role_id = $1"};
constexpr Stmt kRightsInsert{"role.rights.insert", R"(
insert into sysrolemenu(role_id, menu_id, selected, indeterminate, ts) values ($1, $2, $3, $4, current_timestamp))"};
// Reads the catalogue from the sysmenu table, not from SysFunctionList in memory.
constexpr Stmt kMenuIDs{"role.menu.ids", "select distinct id from sysmenu"};

// Every member must name an existing user: 10100 otherwise. Failures throw,
// for the caller's step log.
pub::ResStatus CheckMembers(pqxx::transaction_base& tx, const std::optional<std::vector<Person>>& member) {
    // An unset member list skips the check, and so does an empty one. The first id with no user
    // row stops the loop.
    if (!member) return pub::StatusOK;
    for (const auto& p : *member) {
        if (!Exists(tx, kUserExists, p.id)) {
            logger::Info("role member names no user", {logger::Int("userid", p.id)});
            return pub::StatusUserNotExist;
        }
    }
    return pub::StatusOK;
}

// Built once on the first call. A role with any membership row or any rights row is reported as
// used, with a separate status for each table.
const UseCheck& RoleUseCheck() {
    static const UseCheck check{
        "role",
        "role.CheckIsUsed ",
        {
            {"用户角色表", "select count(id) from sysuserrole where role_id = $1", pub::StatusRoleUserExist},
            {"角色权限表", "select count(id) from sysrolemenu where role_id = $1", pub::StatusRoleAuthExist},
        }};
    return check;
}

// A role's members are its membership rows, written whole with the role: an
// add checks them before the role's insert, an edit after the role's update.
struct RoleArchive {
    using Record = Role;
    static constexpr ArchiveSql sql{.list = kRoleList, .remove = kRoleSoftDelete, .lock = kRoleNameLock};
    static constexpr Stmt unique = kRoleNameCount;
    static constexpr pub::ResStatus duplicate = pub::StatusRoleNameExist;
    static auto Key(const Record& r) { return std::tie(r.name); }
    static constexpr Stmt add = kRoleInsert;
    static constexpr Stmt edit = kRoleUpdate;
    static auto Values(const Record& r) { return std::tie(r.name, r.description); }
    static const UseCheck& Uses() { return RoleUseCheck(); }
    static constexpr pub::ResStatus deleteFailed = pub::StatusResCodeError;

    // Stamps are filled first and members after; the status of the first failing step is returned.
    static pub::ResStatus Fill(Record& r, ArchiveMemo& memo, std::string& err) {
        if (pub::ResStatus st = archive::FillStamps(r, memo.persons, err); Failed(st, err)) return st;
        return r.GetMembers(err);
    }
    // Only an add checks members here, before its insert; an edit checks them in AfterWrite after
    // its update. CheckMembers throws on database errors, so those are caught and turned into
    // StatusInternalError with the add's step text.
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& r, Write op, std::string& err) {
        if (op != Write::Add) return pub::StatusOK;
        try {
            return CheckMembers(tx, r.member);
        } catch (const std::exception& e) {
            err = Fail("Role.Add stmt2.Exec failed", e);
            return pub::StatusInternalError;
        }
    }
    // step is set before each statement, so an exception thrown by Exec leaves the caller the text
    // of the step that failed. An edit deletes every membership row and inserts the list anew, so
    // an edit with member unset leaves the role with no members; an add only inserts. Each row
    // records the creator on an add and the modifier on an edit.
    static pub::ResStatus AfterWrite(pqxx::transaction_base& tx, const Record& r, Write op, const char*& step) {
        const bool add = op == Write::Add;
        step = add ? "Role.Add stmt2.Exec failed" : "Role.Edit stmt2.Exec failed";
        if (!add) {
            if (pub::ResStatus st = CheckMembers(tx, r.member); st != pub::StatusOK) return st;
            step = "Role.Edit tx.Exec(delSqlStr) failed";
            Exec(tx, kMemberDelete, r.id);
            step = "Role.Edit stmt2.Exec failed";
        }
        if (r.member)
            for (const auto& p : *r.member) Exec(tx, kMemberInsert, p.id, r.id, add ? r.createuser.id : r.modifyuser.id);
        return pub::StatusOK;
    }
    // Membership changes alter which rights users hold, so every cached set of rights is made
    // stale after a commit.
    static void AfterCommit(const Record&, Write) { DropRightsCache(); }
    // Clears the id, so a record whose write was rolled back does not carry the id its insert
    // returned.
    static void Aborted(Record& r) { r.id = 0; }

    // The nullptr entries belong to steps this archive has no statement for: it defines no
    // single-record reader and no sync.
    static constexpr ArchiveTexts texts{
        .check = "Role.CheckNameExist failed",
        .addPrepare = "Role.Add tx.Begin failed",
        .addInsert = "Role.Add stmt.QueryRow failed",
        .addCommit = "Role.Add tx.Commit failed",
        .editPrepare = "Role.Edit db.Begin failed",
        .editExec = "Role.Edit stmt.Exec failed",
        .editCommit = "Role.Edit tx.Commit failed",
        .editOther = "Role.Edit other edit",
        .deletePrepare = "Role.Delete prepare delete role failed",
        .deleteExec = "DeleteRole exec delete role failed",
        .deleteCommit = "DeleteRole exec delete role failed",
        .reader = nullptr,
        .listQuery = "从数据库获取角色列表失败",
        .listRow = "GetRoles rows.next failed",
        .syncLatest = nullptr,
        .syncRows = nullptr,
        .syncRow = nullptr,
        .batchBegin = "DeleteRoles db.Begin failed",
        .batchPrepare = "DeleteRoles prepare delete role failed",
        .batchExec = "DeleteRoles exec delete role failed",
        .batchCommit = "DeleteRoles commit failed",
        .batchOther = "DeleteRoles other edit",
        .deleteOther = "Role.Delete other edit",
        .lock = "Role.CheckNameExist failed",
    };
};

}  // namespace

// out takes the rows that List returned, even when the status is a failure.
pub::ResStatus GetRoles(std::vector<Role>& out, std::string& err) {
    auto [rows, st] = archive::List<RoleArchive>(err);
    out = std::move(rows);
    return st;
}

// Appends to member without clearing it first, creating the vector for the first person; if no
// members are found it stays unset. A FillFile failure stops the loop, with the people before it
// already appended.
pub::ResStatus Role::GetMembers(std::string& err) {
    std::vector<Person> found;
    if (auto s = LoadRows(found, "role.GetMembers db.Qurey failed", "GetUserByRoleID rows.Next() failed", err,
                          kRoleMembers, id);
        s != pub::StatusOK)
        return s;
    for (auto& p : found) {
        if (auto s = FillFile(p.avatar, err); s != pub::StatusOK) return s;
        if (!member) member.emplace();
        member->push_back(std::move(p));
    }
    return pub::StatusOK;
}

pub::ResStatus Role::CheckNameExist(std::string& err) const { return archive::CheckUnique<RoleArchive>(*this, err); }
pub::ResStatus Role::Add(std::string& err) { return archive::Add<RoleArchive>(*this, err); }
pub::ResStatus Role::Edit(std::string& err) { return archive::Edit<RoleArchive>(*this, err); }
pub::ResStatus Role::CheckIsUsed(std::string& err) const { return archive::CheckUsed<RoleArchive>(*this, err); }
pub::ResStatus Role::Delete(std::string& err) { return archive::Delete<RoleArchive>(*this, err); }

pub::ResStatus DeleteRoles(const std::vector<RoleReq>& roles, int32_t modifier, std::string& err) {
    return archive::DeleteMany<RoleArchive>(roles, modifier, err);
}

pub::ResStatus Role::GetRoleMenus(std::optional<SystemMenus>& out, std::string& err) const {
    err.clear();
    return LoadOptionalRows(out, "GetRoleMenus db.Query failed", "GetRoleMenus rows.Next() failed", err, kRightsRead,
                            id);
}

pub::ResStatus ParamsRoleMenu::RoleMenuUpdate(std::string& err) {
    auto writes = [this](pqxx::transaction_base& tx, const char*& step, std::string& e) -> pub::ResStatus {
        step = "RoleMenuUpdate uStmt.Exec failed";
        // Zero rows means the role's ts no longer matches, or the role is deleted or unknown. The
        // step returns StatusOtherEdit before any right is touched.
        if (Exec(tx, kRoleTouch, role.modifyuser.id, role.id, role.ts).affected_rows() == 0) {
            logger::Info("RoleMenuUpdate other edit");
            return pub::StatusOtherEdit;
        }
        step = "RoleMenuUpdate delStmt.exec failed";
        Exec(tx, kRightsDelete, role.id);
        // A right must name a catalogue entry: a dangling one would break the
        // rights read of the role.
        step = "RoleMenuUpdate read catalogue failed";
        // The catalogue is read once into a set, so each right costs one lookup instead of one
        // query. The first right with no catalogue entry ends the step with StatusInternalError.
        std::unordered_set<int32_t> catalogue;
        for (const auto& row : Exec(tx, kMenuIDs)) catalogue.insert(row[0].as<int32_t>());
        for (const auto& a : auths) {
            if (!catalogue.count(a.id)) {
                logger::Info("RoleMenuUpdate right names no menu entry", {logger::Int("menuid", a.id)});
                return pub::StatusInternalError;
            }
            try {
                Exec(tx, kRightsInsert, role.id, a.id, a.selected, a.indeterminate);
            } catch (const std::exception& ex) {
                e = Fail("RoleMenuUpdate insertStmt.Exec MenuID=" + std::to_string(a.id) + "failed", ex);
                return pub::StatusInternalError;
            }
        }
        return pub::StatusOK;
    };
    pub::ResStatus st = WriteSteps("RoleMenuUpdate db.Begin failed", "RoleMenuUpdate tx.Commit failed", writes, err);
    // Called after WriteSteps returns rather than inside the lambda. The new generation is
    // therefore written after the commit, and a reader refilling its cache in between cannot store
    // pre-commit rights under it.
    if (st == pub::StatusOK) DropRightsCache();
    return st;
}

// The if not exists clause makes repeated calls harmless. The index serves the lookups of
// sysuserrole by role_id in the member delete, the member read and the use check.
std::string EnsureRoleIndexes() {
    static constexpr TableIndex kIndexes[] = {
        {"sysuserrole", "create index if not exists sysuserrole_role_id_idx on sysuserrole (role_id)"},
    };
    return EnsureIndexes(kIndexes, "role index create failed");
}

}  // namespace pg

// The codec and row reader of the records of role.h.
template struct codec::Record<pg::Role>;
template struct codec::Record<pg::RoleReq>;
template struct codec::Record<pg::ParamsRoleMenu>;
template struct pg::RowReader<pg::Role>;
