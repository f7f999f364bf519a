#include "dao/pg/org/user.h"

#include <pqxx/pqxx>
#include <unordered_map>

#include "dao/cache/cache.h"
#include "dao/pg/core/checks.h"
#include "dao/pg/core/fill.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/org/right.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/core/usecheck.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pub/doctype.h"

namespace pg {

namespace {

#define QV_USER_COLUMNS                                                                                         \
    "u.id, u.usercode as code, u.username as name, coalesce(u.mobile, '') as mobile, coalesce(u.email, '') as email, " \
    "coalesce(u.file_id, 0) as \"avatar.fileid\", u.isoperator, coalesce(u.op_id, 0) as \"operatingpost.id\", "        \
    "coalesce(u.dept_id, 0) as \"department.id\", coalesce(u.description, '') as description, "                        \
    "coalesce(u.gender, 0) as gender, u.locked, u.systemflag, u.create_time as createdate, "                           \
    "u.createuserid as \"createuser.id\", u.modify_time as modifydate, u.modifyuserid as \"modifyuser.id\", u.dr, u.ts"

constexpr Stmt kUserList{"user.list", "select " QV_USER_COLUMNS ", u.status from sysuser u where u.dr = 0"};
constexpr Stmt kUserInfo{"user.info", "select " QV_USER_COLUMNS " from sysuser u where u.id = $1"};

// A role assigned twice is listed once.
constexpr Stmt kListRoles{"user.list.roles", R"(
select distinct ur.user_id as userid, r.id, r.rolename as name, coalesce(r.description, '') as description,
       r.systemflag, r.alluserflag
from sysuserrole ur join sysrole r on r.id = ur.role_id
where ur.user_id in (select id from sysuser where dr = 0))"};
constexpr Stmt kUserRoles{"user.roles", R"(
select r.id, r.rolename as name, coalesce(r.description, '') as description, r.systemflag, r.alluserflag
from sysrole r where r.id in (select role_id from sysuserrole where user_id = $1))"};

constexpr Stmt kUserMenus{"user.menus", R"(
select m.id, coalesce(m.fatherid, 0) as fatherid, coalesce(m.title, '') as title, coalesce(m.path, '') as path,
       coalesce(m.icon, '') as icon, coalesce(m.component, '') as component
from sysmenu m
where m.id in (select rm.menu_id from sysrolemenu rm join sysuserrole ur on ur.role_id = rm.role_id
               where ur.user_id = $1)
order by m.id asc)"};

constexpr Stmt kCodeCount{"user.codecount", "select count(id) from sysuser where dr = 0 and usercode = $1 and id <> $2"};
constexpr Stmt kNameCount{"user.namecount", "select count(id) from sysuser where dr = 0 and username = $1 and id <> $2"};
// User codes are unique among live users by the service's check alone: the
// check and the write run under this lock, so two concurrent writers cannot
// both pass it.
constexpr Stmt kCodeLock{"user.codelock", "select pg_advisory_xact_lock(hashtext('sysuser.usercode'))"};

constexpr Stmt kFileExists{"user.file.exists", "select count(id) from filelist where id = $1"};
constexpr Stmt kDeptExists{"user.dept.exists", "select count(id) from department where id = $1"};
constexpr Stmt kPostExists{"user.post.exists", "select count(id) from operatingpost where id = $1"};

constexpr Stmt kUserInsert{"user.insert", R"(
insert into sysuser(usercode, username, password, mobile, email, isoperator, op_id, file_id, dept_id, description,
                    gender, status, locked, createuserid)
values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) returning id)"};

constexpr Stmt kUserUpdate{"user.update", R"(
update sysuser set usercode = $1, username = $2, mobile = $3, email = $4, file_id = $5, isoperator = $6, op_id = $7,
       dept_id = $8, description = $9, gender = $10, status = $11, locked = $12, modifyuserid = $13,
       modify_time = current_timestamp, ts = current_timestamp
where id = $14 and ts = $15 and dr = 0)"};
constexpr Stmt kUserUpdatePassword{"user.update.password", R"(
update sysuser set usercode = $1, username = $2, mobile = $3, email = $4, file_id = $5, isoperator = $6, op_id = $7,
       dept_id = $8, description = $9, gender = $10, status = $11, locked = $12, modifyuserid = $13,
       modify_time = current_timestamp, ts = current_timestamp, password = $16
where id = $14 and ts = $15 and dr = 0)"};

constexpr Stmt kRolesDelete{"user.roles.delete", "delete from sysuserrole where user_id = $1"};
constexpr Stmt kRoleInsertOnAdd{"user.role.insert", "insert into sysuserrole(user_id, role_id) values ($1, $2)"};
constexpr Stmt kRoleInsertOnEdit{"user.role.insert.ts",
                                 "insert into sysuserrole(user_id, role_id, ts) values ($1, $2, current_timestamp)"};

constexpr Stmt kUserSoftDelete{"user.delete", R"(
update sysuser set dr = 1, ts = current_timestamp, modify_time = current_timestamp, modifyuserid = $1
where id = $2 and ts = $3 and dr = 0)"};

constexpr Stmt kProfileUpdate{"user.profile", R"(
update sysuser set mobile = $1, email = $2, file_id = $3, description = $4, modify_time = current_timestamp,
       ts = current_timestamp, modifyuserid = $5
where id = $5 and dr = 0 and ts = $6
returning modify_time as modifydate, ts, modifyuserid as "modifyuser.id")"};

// A user's role with the user it belongs to, for the list's one roles query.
struct UserRoleRow : Role {
    int32_t userid = 0;
};
BOOST_DESCRIBE_STRUCT(UserRoleRow, (Role), (userid))

// The ids a user row links to must exist: one dangling id would make every
// list that shows the user fail for every reader. A refusal answers the
// status of the reader of the linked record.
pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const User& u) {
    if (u.avatar.fileid > 0 && !Exists(tx, kFileExists, u.avatar.fileid)) return pub::StatusFileNotExist;
    if (u.department.id > 0 && !Exists(tx, kDeptExists, u.department.id)) return pub::StatusDeptNotExist;
    if (u.operatingpost.id > 0 && !Exists(tx, kPostExists, u.operatingpost.id)) return pub::StatusInternalError;
    return pub::StatusOK;
}

pub::ResStatus FillDept(SimpDept& d, std::string& err) {
    if (d.id <= 0) return pub::StatusOK;
    return d.GetSimpDeptInfoByID(err);
}

pub::ResStatus FillPost(OperatingPost& o, std::string& err) {
    if (o.id <= 0) return pub::StatusOK;
    return o.GetInfoByID(err);
}

// Fills the records a user embeds, in the list's order.
pub::ResStatus FillEmbedded(User& u, std::string& err) {
    if (auto s = FillFile(u.avatar, err); s != pub::StatusOK) return s;
    if (auto s = FillPost(u.operatingpost, err); s != pub::StatusOK) return s;
    if (auto s = FillDept(u.department, err); s != pub::StatusOK) return s;
    if (auto s = FillPerson(u.createuser, err); s != pub::StatusOK) return s;
    return FillPerson(u.modifyuser, err);
}

}  // namespace

void EndUserSessions(int32_t userID) {
    for (const char* clientType : {"tavrelweb", "tavrelmob"}) {
        std::string key = std::string(clientType) + ":" + std::to_string(userID);
        int32_t exist = 0;
        std::string value;
        std::string err = cache::GetOther(key, exist, value);
        if (err.empty() && exist != 1) continue;
        if (err.empty()) err = cache::DelOther(key);
        if (!err.empty())
            logger::Error("EndUserSessions cache.DelOther failed", {logger::Str("key", key), logger::Err(err)});
    }
}

void User::DelFromLocalCache() const {
    int32_t exist = 0;
    std::string value;
    std::string err = cache::Get(pub::DocPerson, id, exist, value);
    if (err.empty() && exist != 1) return;
    if (err.empty()) err = cache::Del(pub::DocPerson, id);
    if (!err.empty()) logger::Error("User.DelFromLocalCache cache.Del failed", {logger::Err(err)});
}

pub::ResStatus GetUsers(std::vector<User>& out, std::string& err) {
    err.clear();
    out.clear();
    std::vector<User> rows;
    std::unordered_map<int32_t, std::vector<Role>> roles;
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        if (auto s = LoadRowsOn(*c, rows, "GetUsers db.Query failed", "GetUsers row.Next() failed", err, kUserList);
            s != pub::StatusOK)
            return s;
        // The roles of all listed users in one query rather than one per user.
        std::vector<UserRoleRow> userRoles;
        if (auto s = LoadRowsOn(*c, userRoles, "User.GetUserRoleByID db.Query faield",
                                "User.GetUserRoleByID rows.next() failed", err, kListRoles);
            s != pub::StatusOK)
            return s;
        for (auto& row : userRoles) roles[row.userid].push_back(static_cast<Role&&>(row));
    }
    out.reserve(rows.size());
    for (auto& u : rows) {
        if (auto it = roles.find(u.id); it != roles.end()) u.roles = std::move(it->second);
        if (auto s = FillEmbedded(u, err); s != pub::StatusOK) return s;
        out.push_back(std::move(u));
    }
    return pub::StatusOK;
}

pub::ResStatus User::GetUserRolesByID(std::string& err) {
    return LoadOptionalRows(roles, "User.GetUserRoleByID db.Query faield", "User.GetUserRoleByID rows.next() failed",
                            err, kUserRoles, id);
}

pub::ResStatus User::GetUserMenusByID(std::string& err) {
    return LoadOptionalRows(menulist, "User.GetUserMenusByID db.Query failed",
                            "User.GetUserMenusByID rows.Next() failed", err, kUserMenus, id);
}

pub::ResStatus User::CheckUserCodeExist(std::string& err) const {
    err.clear();
    return CheckTaken(kCodeCount, code, id, pub::StatusUserIDExist, "User.CheckUserCodeExist db.QueryRow failed", err);
}

pub::ResStatus User::CheckUserNameExist(std::string& err) const {
    err.clear();
    return CheckTaken(kNameCount, name, id, pub::StatusUserNameExist, "User.CheckUserNameExist db.QueryRow failed", err);
}

pub::ResStatus User::Add(std::string& err) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    const char* step = "User.Add db.Begin failed";
    try {
        pqxx::work w(*c);
        step = "User.CheckUserCodeExist db.QueryRow failed";
        Exec(w, kCodeLock);
        if (Taken(w, kCodeCount, code, 0)) return pub::StatusUserIDExist;
        step = "User.Add check linked records failed";
        if (auto s = CheckLinks(w, *this); s != pub::StatusOK) return s;
        step = "User.Add db.QueryRow failed";
        id = Exec(w, kUserInsert, code, name, password, mobile, email, isoperator, operatingpost.id, avatar.fileid,
                  department.id, description, gender, status, locked, createuser.id)[0][0]
                 .as<int32_t>();
        step = "User.Add stmt2.Exec failed";
        if (roles)
            for (const auto& r : *roles) Exec(w, kRoleInsertOnAdd, id, r.id);
        step = "User.Add tx.Commit failed";
        w.commit();
    } catch (const std::exception& e) {
        err = Fail(step, e);
        id = 0;
        return pub::StatusInternalError;
    }
    DropRightsCache();
    return pub::StatusOK;
}

pub::ResStatus User::Edit(std::string& err) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    const char* step = "User.Edit db.Begin failed";
    try {
        pqxx::work w(*c);
        step = "User.CheckUserCodeExist db.QueryRow failed";
        Exec(w, kCodeLock);
        if (Taken(w, kCodeCount, code, id)) return pub::StatusUserIDExist;
        step = "User.Edit check linked records failed";
        if (auto s = CheckLinks(w, *this); s != pub::StatusOK) return s;
        step = "User.Edit db.Exec(uSql) failed";
        pqxx::result r = password.empty()
                             ? Exec(w, kUserUpdate, code, name, mobile, email, avatar.fileid, isoperator,
                                    operatingpost.id, department.id, description, gender, status, locked,
                                    modifyuser.id, id, ts)
                             : Exec(w, kUserUpdatePassword, code, name, mobile, email, avatar.fileid, isoperator,
                                    operatingpost.id, department.id, description, gender, status, locked,
                                    modifyuser.id, id, ts, password);
        if (r.affected_rows() == 0) {
            logger::Info("User.Edit other edit");
            return pub::StatusOtherEdit;
        }
        step = "User.Edit delete antduserrole exec failed";
        Exec(w, kRolesDelete, id);
        step = "User.Edit into sysuserrole insertStmt.Exec failed";
        if (roles)
            for (const auto& role : *roles) Exec(w, kRoleInsertOnEdit, id, role.id);
        step = "User.Edit tx.Commit failed";
        w.commit();
    } catch (const std::exception& e) {
        err = Fail(step, e);
        return pub::StatusInternalError;
    }
    // After the commit: a reader between a drop and the commit would cache
    // the old row again.
    DelFromLocalCache();
    DropRightsCache();
    // A disabled or locked user, or one whose password an administrator set,
    // must not keep working on an earlier login.
    if (status != 0 || locked != 0 || !password.empty()) EndUserSessions(id);
    return pub::StatusOK;
}

pub::ResStatus User::Delete(std::string& err) {
    err.clear();
    if (auto s = CheckUserUsed(id, err); s != pub::StatusOK) return s;
    pub::ResStatus s = SoftDelete(pub::StatusInternalError, "User.delete exec failed", "User.delete  db.Prepare failed",
                                  err, kUserSoftDelete, modifyuser.id, id, ts);
    if (s == pub::StatusOtherEdit) logger::Info("User.Delete other edit", {logger::Str("usercode", code)});
    if (s != pub::StatusOK) return s;
    DelFromLocalCache();
    EndUserSessions(id);
    return pub::StatusOK;
}

pub::ResStatus DeleteUsers(const std::vector<User>& users, int32_t modifier, std::string& err) {
    static const BatchDelete plan{
        .check = [](pqxx::connection_base& conn, int32_t id, std::string& err) { return CheckUserUsed(conn, id, err); },
        .stmtName = kUserSoftDelete.name,
        .updateSql = kUserSoftDelete.sql,
        .beginFailed = "DeleteUsers db.begin failed",
        .prepareFailed = "DeleteUsers tx.prepare failed",
        .commitFailed = "DeleteUsers commit failed",
        .afterCommit =
            [](int32_t id) {
                DropCached(pub::DocPerson, id);
                EndUserSessions(id);
            },
        // Operators search the log by the user's code.
        .execFailedFor = [](const BatchItem& it) { return "DeleteUsers UserCode:" + it.label + "delete failed"; },
        .otherEditFor =
            [](const BatchItem& it) { return "DeleteUsers UserCode" + it.label + "  failed,the doc has been refreshed"; },
    };
    std::vector<BatchItem> items = BatchItemsOf(users);
    for (size_t i = 0; i < users.size(); ++i) items[i].label = users[i].code;
    return DeleteBatch(plan, items, modifier, err);
}

pub::ResStatus GetUserInfoByID(User& u, std::string& err) {
    err.clear();
    if (auto s = LoadRow(u, "dap.GetUserInfoByID failed", err, kUserInfo, u.id); s != pub::StatusOK)
        return s == pub::StatusResNoData ? pub::StatusUserNotExist : s;
    // The information reply carries the ids of creator and modifier only.
    u.password.clear();
    u.status = 0;
    if (auto s = u.GetUserMenusByID(err); s != pub::StatusOK) return s;
    if (auto s = u.GetUserRolesByID(err); s != pub::StatusOK) return s;
    if (auto s = FillFile(u.avatar, err); s != pub::StatusOK) return s;
    u.person.id = u.id;
    if (auto s = FillPerson(u.person, err); s != pub::StatusOK) return s;
    if (auto s = FillPost(u.operatingpost, err); s != pub::StatusOK) return s;
    return FillDept(u.department, err);
}

pub::ResStatus User::ModifyProfile(std::string& err) {
    err.clear();
    if (id != modifyuser.id) return pub::StatusProfileOnlySelf;
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        pqxx::work w(*c);
        if (avatar.fileid > 0 && !Exists(w, kFileExists, avatar.fileid)) return pub::StatusFileNotExist;
        pqxx::result r = Exec(w, kProfileUpdate, mobile, email, avatar.fileid, description, modifyuser.id, ts);
        if (r.empty()) {
            logger::Info("User.ModityProfile other edit");
            return pub::StatusOtherEdit;
        }
        ReadRow(r[0], *this);
        w.commit();
    } catch (const std::exception& e) {
        err = Fail("User.ModityProfile db.QueryRow failed", e);
        return pub::StatusInternalError;
    }
    DelFromLocalCache();
    return pub::StatusOK;
}

}  // namespace pg

// The codec and row reader of the records of user.h.
template struct codec::Record<pg::User>;
template struct pg::RowReader<pg::User>;
