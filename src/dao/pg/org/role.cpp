#include "dao/pg/org/role.h"

#include <pqxx/pqxx>
#include <unordered_set>

#include "dao/pg/core/checks.h"
#include "dao/pg/core/fill.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/org/right.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/core/usecheck.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

constexpr Stmt kRoleList{"role.list", R"(
select r.id, r.rolename as name, coalesce(r.description, '') as description, r.systemflag, r.alluserflag,
       r.create_time as createdate, r.createuserid as "createuser.id",
       r.modify_time as modifydate, r.modifyuserid as "modifyuser.id", r.dr, r.ts,
       (select count(*) from sysrolemenu m where m.role_id = r.id) as usedrolemenu,
       (select count(*) from sysuserrole u where u.role_id = r.id) as useduserrole
from sysrole r where r.dr = 0 order by r.rolename asc)"};

constexpr Stmt kRoleMembers{"role.members", R"(
select u.id, u.usercode as code, u.username as name, coalesce(u.file_id, 0) as "avatar.fileid",
       coalesce(u.dept_id, 0) as deptid, coalesce(d.deptcode, '') as deptcode, coalesce(d.deptname, '') as deptname,
       coalesce(u.description, '') as description, coalesce(u.mobile, '') as mobile, coalesce(u.email, '') as email,
       coalesce(u.gender, 0) as gender, u.systemflag, u.status, u.create_time as createdate, u.ts, u.dr
from sysuser u left join department d on d.id = u.dept_id
where u.dr = 0 and u.id in (select user_id from sysuserrole where role_id = $1))"};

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

constexpr Stmt kRoleSoftDelete{"role.delete", R"(
update sysrole set dr = 1, ts = current_timestamp, modify_time = current_timestamp, modifyuserid = $1
where id = $2 and ts = $3 and dr = 0)"};

constexpr Stmt kRoleTouch{"role.touch", R"(
update sysrole set ts = current_timestamp, modify_time = current_timestamp, modifyuserid = $1
where id = $2 and ts = $3 and dr = 0)"};

constexpr Stmt kMemberDelete{"role.member.delete", "delete from sysuserrole where role_id = $1"};
constexpr Stmt kMemberInsert{"role.member.insert",
                             "insert into sysuserrole(user_id, role_id, createuserid) values ($1, $2, $3)"};
constexpr Stmt kUserExists{"role.user.exists", "select count(id) from sysuser where id = $1"};

constexpr Stmt kRightsRead{"role.rights", R"(
select m.id, coalesce(m.fatherid, 0) as fatherid, coalesce(m.title, '') as title, coalesce(m.path, '') as path,
       coalesce(m.icon, '') as icon, coalesce(m.component, '') as component,
       coalesce(rm.selected, false) as selected, coalesce(rm.indeterminate, false) as indeterminate
from sysrolemenu rm join sysmenu m on m.id = rm.menu_id where rm.role_id = $1)"};
constexpr Stmt kRightsDelete{"role.rights.delete", "delete from sysrolemenu where role_id = $1"};
constexpr Stmt kRightsInsert{"role.rights.insert", R"(
insert into sysrolemenu(role_id, menu_id, selected, indeterminate, ts) values ($1, $2, $3, $4, current_timestamp))"};
constexpr Stmt kMenuIDs{"role.menu.ids", "select distinct id from sysmenu"};

// Every member must name an existing user: 10100 otherwise.
pub::ResStatus CheckMembers(pqxx::work& w, const std::optional<std::vector<Person>>& member) {
    if (!member) return pub::StatusOK;
    for (const auto& p : *member) {
        if (!Exists(w, kUserExists, p.id)) {
            logger::Info("role member names no user", {logger::Int("userid", p.id)});
            return pub::StatusUserNotExist;
        }
    }
    return pub::StatusOK;
}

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

}  // namespace

pub::ResStatus GetRoles(std::vector<Role>& out, std::string& err) {
    err.clear();
    out.clear();
    // The connection goes back before the fills below: they take connections of their own.
    std::vector<Role> rows;
    if (auto s = LoadRows(rows, "从数据库获取角色列表失败", "GetRoles rows.next failed", err, kRoleList); s != pub::StatusOK)
        return s;
    if (rows.empty()) return pub::StatusResNoData;
    out.reserve(rows.size());
    for (auto& role : rows) {
        if (auto s = FillPerson(role.createuser, err); s != pub::StatusOK) return s;
        if (auto s = FillPerson(role.modifyuser, err); s != pub::StatusOK) return s;
        if (auto s = role.GetMembers(err); s != pub::StatusOK) return s;
        out.push_back(std::move(role));
    }
    return pub::StatusOK;
}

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

pub::ResStatus Role::CheckNameExist(std::string& err) const {
    err.clear();
    return CheckTaken(kRoleNameCount, name, id, pub::StatusRoleNameExist, "Role.CheckNameExist failed", err);
}

pub::ResStatus Role::Add(std::string& err) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    const char* step = "Role.Add tx.Begin failed";
    try {
        pqxx::work w(*c);
        step = "Role.CheckNameExist failed";
        Exec(w, kRoleNameLock);
        if (Taken(w, kRoleNameCount, name, 0)) return pub::StatusRoleNameExist;
        step = "Role.Add stmt2.Exec failed";
        if (auto s = CheckMembers(w, member); s != pub::StatusOK) return s;
        step = "Role.Add stmt.QueryRow failed";
        id = Exec(w, kRoleInsert, name, description, createuser.id)[0][0].as<int32_t>();
        step = "Role.Add stmt2.Exec failed";
        if (member)
            for (const auto& p : *member) Exec(w, kMemberInsert, p.id, id, createuser.id);
        step = "Role.Add tx.Commit failed";
        w.commit();
    } catch (const std::exception& e) {
        err = Fail(step, e);
        id = 0;
        return pub::StatusInternalError;
    }
    DropRightsCache();
    return pub::StatusOK;
}

pub::ResStatus Role::Edit(std::string& err) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    const char* step = "Role.Edit db.Begin failed";
    try {
        pqxx::work w(*c);
        step = "Role.CheckNameExist failed";
        Exec(w, kRoleNameLock);
        if (Taken(w, kRoleNameCount, name, id)) return pub::StatusRoleNameExist;
        step = "Role.Edit stmt.Exec failed";
        if (Exec(w, kRoleUpdate, name, description, modifyuser.id, id, ts).affected_rows() == 0) {
            logger::Info("Role.Edit other edit");
            return pub::StatusOtherEdit;
        }
        step = "Role.Edit stmt2.Exec failed";
        if (auto s = CheckMembers(w, member); s != pub::StatusOK) return s;
        step = "Role.Edit tx.Exec(delSqlStr) failed";
        Exec(w, kMemberDelete, id);
        step = "Role.Edit stmt2.Exec failed";
        if (member)
            for (const auto& p : *member) Exec(w, kMemberInsert, p.id, id, modifyuser.id);
        step = "Role.Edit tx.Commit failed";
        w.commit();
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return pub::StatusInternalError;
    }
    DropRightsCache();
    return pub::StatusOK;
}

pub::ResStatus Role::CheckIsUsed(std::string& err) const {
    err.clear();
    return RunUseCheck(RoleUseCheck(), id, err);
}

pub::ResStatus Role::Delete(std::string& err) {
    if (auto s = CheckIsUsed(err); s != pub::StatusOK) return s;
    pub::ResStatus s = SoftDelete(pub::StatusResCodeError, "DeleteRole exec delete role failed",
                                  "Role.Delete prepare delete role failed", err, kRoleSoftDelete, modifyuser.id, id,
                                  ts);
    if (s == pub::StatusOtherEdit) logger::Info("Role.Delete other edit");
    return s;
}

pub::ResStatus DeleteRoles(const std::vector<RoleReq>& roles, int32_t modifier, std::string& err) {
    static const BatchDelete plan{
        .check = UseCheckStep(RoleUseCheck),
        .stmtName = kRoleSoftDelete.name,
        .updateSql = kRoleSoftDelete.sql,
        .dbFailStatus = pub::StatusResCodeError,
        .beginFailed = "DeleteRoles db.Begin failed",
        .prepareFailed = "DeleteRoles prepare delete role failed",
        .execFailed = "DeleteRoles exec delete role failed",
        .otherEdit = "DeleteRoles other edit",
        .commitFailed = "DeleteRoles commit failed",
        .afterCommit = {},
    };
    return DeleteBatch(plan, BatchItemsOf(roles), modifier, err);
}

pub::ResStatus Role::GetRoleMenus(std::optional<SystemMenus>& out, std::string& err) const {
    err.clear();
    return LoadOptionalRows(out, "GetRoleMenus db.Query failed", "GetRoleMenus rows.Next() failed", err, kRightsRead,
                            id);
}

pub::ResStatus ParamsRoleMenu::RoleMenuUpdate(std::string& err) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    std::string step = "RoleMenuUpdate db.Begin failed";
    try {
        pqxx::work w(*c);
        step = "RoleMenuUpdate uStmt.Exec failed";
        if (Exec(w, kRoleTouch, role.modifyuser.id, role.id, role.ts).affected_rows() == 0) {
            logger::Info("RoleMenuUpdate other edit");
            return pub::StatusOtherEdit;
        }
        step = "RoleMenuUpdate delStmt.exec failed";
        Exec(w, kRightsDelete, role.id);
        // A right must name a catalogue entry: a dangling one would break the
        // rights read of the role.
        step = "RoleMenuUpdate read catalogue failed";
        std::unordered_set<int32_t> catalogue;
        for (const auto& row : Exec(w, kMenuIDs)) catalogue.insert(row[0].as<int32_t>());
        for (const auto& a : auths) {
            if (!catalogue.count(a.id)) {
                logger::Info("RoleMenuUpdate right names no menu entry", {logger::Int("menuid", a.id)});
                return pub::StatusInternalError;
            }
            step = "RoleMenuUpdate insertStmt.Exec MenuID=" + std::to_string(a.id) + "failed";
            Exec(w, kRightsInsert, role.id, a.id, a.selected, a.indeterminate);
        }
        step = "RoleMenuUpdate tx.Commit failed";
        w.commit();
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return pub::StatusInternalError;
    }
    DropRightsCache();
    return pub::StatusOK;
}

}  // namespace pg

// The codec and row reader of the records of role.h.
template struct codec::Record<pg::Role>;
template struct codec::Record<pg::RoleReq>;
template struct codec::Record<pg::ParamsRoleMenu>;
template struct pg::RowReader<pg::Role>;
