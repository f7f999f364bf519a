/*
 * Stores users in sysuser and their role memberships in sysuserrole, and reads them back with
 * their embedded records. Writes go through archive::Add, Edit, Delete and DeleteMany, which
 * UserArchive sets up with statements, a unique key, value lists and hooks: the code check under
 * an advisory lock, link checks, the role rewrite inside the transaction, and cache drops and
 * session ends after the commit. Reads load plain rows with the shared row helpers, then fill
 * avatar, post, department and persons one record at a time. Updates match only a row whose ts is
 * unchanged, so a stale ts updates nothing.
 */
#include "dao/pg/org/user.h"

#include <pqxx/pqxx>
#include <unordered_map>

#include "dao/cache/cache.h"
#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/fill.h"
#include "dao/pg/org/right.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pub/doctype.h"

namespace pg {

namespace {

// Aliases follow User's field names, and quoted dotted aliases such as "department.id" name a
// field of an embedded record. The coalesce calls turn a missing link into 0 or '': a user without
// a department reads department.id 0, which FillDept then skips.
#define QV_USER_COLUMNS                                                                                         \
    "u.id, u.usercode as code, u.username as name, coalesce(u.mobile, '') as mobile, coalesce(u.email, '') as email, " \
    "coalesce(u.file_id, 0) as \"avatar.fileid\", u.isoperator, coalesce(u.op_id, 0) as \"operatingpost.id\", "        \
    "coalesce(u.dept_id, 0) as \"department.id\", coalesce(u.description, '') as description, "                        \
    "coalesce(u.gender, 0) as gender, u.locked, u.systemflag, u.create_time as createdate, "                           \
    "u.createuserid as \"createuser.id\", u.modify_time as modifydate, u.modifyuserid as \"modifyuser.id\", u.dr, u.ts"

// Only the list has the dr = 0 filter and the status column; the info query finds a user by id
// whether or not it was soft deleted.
constexpr Stmt kUserList{"user.list", "select " QV_USER_COLUMNS ", u.status from sysuser u where u.dr = 0"};
constexpr Stmt kUserInfo{"user.info", "select " QV_USER_COLUMNS " from sysuser u where u.id = $1"};

// A role assigned twice is listed once.
constexpr Stmt kListRoles{"user.list.roles", R"(
select distinct ur.user_id as userid, r.id, r.rolename as name, coalesce(r.description, '') as description,
       r.systemflag, r.alluserflag
from sysuserrole ur join sysrole r on r.id = ur.role_id
where ur.user_id in (select id from sysuser where dr = 0))"};
// The in-subquery yields each role once, even when the user holds it twice.
constexpr Stmt kUserRoles{"user.roles", R"(
select r.id, r.rolename as name, coalesce(r.description, '') as description, r.systemflag, r.alluserflag
from sysrole r where r.id in (select role_id from sysuserrole where user_id = $1))"};

// The entries granted by any of the user's roles, each once however many roles grant it, in
// ascending id order.
constexpr Stmt kUserMenus{"user.menus", R"(
select m.id, coalesce(m.fatherid, 0) as fatherid, coalesce(m.title, '') as title, coalesce(m.path, '') as path,
       coalesce(m.icon, '') as icon, coalesce(m.component, '') as component
from sysmenu m
where m.id in (select rm.menu_id from sysrolemenu rm join sysuserrole ur on ur.role_id = rm.role_id
               where ur.user_id = $1)
order by m.id asc)"};

// `id <> $2` leaves out the record itself, so an edit that keeps its own code or name is not
// counted. On add, id is 0.
constexpr Stmt kCodeCount{"user.codecount", "select count(id) from sysuser where dr = 0 and usercode = $1 and id <> $2"};
constexpr Stmt kNameCount{"user.namecount", "select count(id) from sysuser where dr = 0 and username = $1 and id <> $2"};
// User codes are unique among live users by the service's check alone: the
// check and the write run under this lock, so two concurrent writers cannot
// both pass it.
constexpr Stmt kCodeLock{"user.codelock", "select pg_advisory_xact_lock(hashtext('sysuser.usercode'))"};

// These counts have no dr filter, so a soft-deleted file, department or post still counts as
// present.
constexpr Stmt kFileExists{"user.file.exists", "select count(id) from filelist where id = $1"};
constexpr Stmt kDeptExists{"user.dept.exists", "select count(id) from department where id = $1"};
constexpr Stmt kPostExists{"user.post.exists", "select count(id) from operatingpost where id = $1"};

// AddValues supplies $1 to $13 in this order; $14, the creator, is not among them.
constexpr Stmt kUserInsert{"user.insert", R"(
insert into sysuser(usercode, username, password, mobile, email, isoperator, op_id, file_id, dept_id, description,
                    gender, status, locked, createuserid)
values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) returning id)"};

// An empty password leaves the stored one.
constexpr Stmt kUserUpdate{"user.update", R"(
update sysuser set usercode = $1, username = $2, mobile = $3, email = $4, file_id = $5, isoperator = $6, op_id = $7,
       dept_id = $8, description = $9, gender = $10, status = $11, locked = $12,
       password = coalesce(nullif($13, ''), password), modifyuserid = $14,
       modify_time = current_timestamp, ts = current_timestamp
where id = $15 and ts = $16 and dr = 0)"};

// Edit deletes every membership row of the user and inserts the new list; add only inserts,
// without a ts.
constexpr Stmt kRolesDelete{"user.roles.delete", "delete from sysuserrole where user_id = $1"};
constexpr Stmt kRoleInsertOnAdd{"user.role.insert", "insert into sysuserrole(user_id, role_id) values ($1, $2)"};
constexpr Stmt kRoleInsertOnEdit{"user.role.insert.ts",
                                 "insert into sysuserrole(user_id, role_id, ts) values ($1, $2, current_timestamp)"};

// $1 is the modifier and $3 the ts the client read; a changed or already deleted row matches
// nothing.
constexpr Stmt kUserSoftDelete{"user.delete", R"(
update sysuser set dr = 1, ts = current_timestamp, modify_time = current_timestamp, modifyuserid = $1
where id = $2 and ts = $3 and dr = 0)"};

// $5 is both the modifier and the row id, so the statement only touches the caller's own row. The
// returned modify time, ts and modifier are read back into the record, so a later profile edit
// passes the ts guard.
constexpr Stmt kProfileUpdate{"user.profile", R"(
update sysuser set mobile = $1, email = $2, file_id = $3, description = $4, modify_time = current_timestamp,
       ts = current_timestamp, modifyuserid = $5
where id = $5 and dr = 0 and ts = $6
returning modify_time as modifydate, ts, modifyuserid as "modifyuser.id")"};

// A user's role with the user it belongs to, for the list's one roles query.
struct UserRoleRow : Role {
    // Filled from the query's userid column, so the list can group the role rows by user.
    int32_t userid = 0;
};
BOOST_DESCRIBE_STRUCT(UserRoleRow, (Role), (userid))

pub::ResStatus FillDept(SimpDept& d, std::string& err) {
    // An id of 0 or below means no department, and there is nothing to load.
    if (d.id <= 0) return pub::StatusOK;
    return d.GetSimpDeptInfoByID(err);
}

pub::ResStatus FillPost(OperatingPost& o, std::string& err) {
    if (o.id <= 0) return pub::StatusOK;
    return o.GetInfoByID(err);
}

// Fills the records a user embeds, in the list's order.
pub::ResStatus FillEmbedded(User& u, std::string& err) {
    // Stops at the first failing fill and returns its status, leaving the later records unfilled.
    if (auto s = FillFile(u.avatar, err); s != pub::StatusOK) return s;
    if (auto s = FillPost(u.operatingpost, err); s != pub::StatusOK) return s;
    if (auto s = FillDept(u.department, err); s != pub::StatusOK) return s;
    if (auto s = FillPerson(u.createuser, err); s != pub::StatusOK) return s;
    return FillPerson(u.modifyuser, err);
}

// A user's roles are its membership rows, written whole with the user.
struct UserArchive {
    using Record = User;
    // The code lock and the code count share this archive, so the check and the insert or update
    // run under one lock.
    static constexpr ArchiveSql sql{.remove = kUserSoftDelete, .lock = kCodeLock};
    static constexpr Stmt unique = kCodeCount;
    static constexpr pub::ResStatus duplicate = pub::StatusUserIDExist;
    // The code alone is the key; its duplicate answers StatusUserIDExist.
    static auto Key(const Record& u) { return std::tie(u.code); }
    static constexpr Stmt add = kUserInsert;
    // The order matches $1 to $13 of kUserInsert; it differs from Values, where file_id comes
    // before isoperator.
    static auto AddValues(const Record& u) {
        return std::tie(u.code, u.name, u.password, u.mobile, u.email, u.isoperator, u.operatingpost.id,
                        u.avatar.fileid, u.department.id, u.description, u.gender, u.status, u.locked);
    }
    static constexpr Stmt edit = kUserUpdate;
    // The order matches $1 to $13 of kUserUpdate; the password comes last as $13, where an empty
    // one keeps the stored value.
    static auto Values(const Record& u) {
        return std::tie(u.code, u.name, u.mobile, u.email, u.avatar.fileid, u.isoperator, u.operatingpost.id,
                        u.department.id, u.description, u.gender, u.status, u.locked, u.password);
    }
    // The table of places that name a user, built in user_usecheck.cpp.
    static const UseCheck& Uses() { return UserUseCheck(); }
    static std::string Label(const Record& u) { return u.code; }

    // The ids a user row links to must exist: one dangling id would make
    // every list that shows the user fail for every reader. A refusal
    // answers the status of the reader of the linked record.
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& u, Write op, std::string& err) {
        try {
            // Only positive ids are checked; 0 means the user has no such link.
            if (u.avatar.fileid > 0 && !Exists(tx, kFileExists, u.avatar.fileid)) return pub::StatusFileNotExist;
            if (u.department.id > 0 && !Exists(tx, kDeptExists, u.department.id)) return pub::StatusDeptNotExist;
            if (u.operatingpost.id > 0 && !Exists(tx, kPostExists, u.operatingpost.id))
                return pub::StatusInternalError;
        } catch (const std::exception& e) {
            err = Fail(op == Write::Add ? "User.Add check linked records failed" : "User.Edit check linked records failed",
                       e);
            return pub::StatusInternalError;
        }
        return pub::StatusOK;
    }
    // step is set before each Exec, so when an Exec throws the caller holds the text of the
    // failing step. A null roles list inserts no rows on add and, since the delete has already
    // run, leaves an edited user with no roles.
    static pub::ResStatus AfterWrite(pqxx::transaction_base& tx, const Record& u, Write op, const char*& step) {
        if (op == Write::Add) {
            step = "User.Add stmt2.Exec failed";
            if (u.roles)
                for (const auto& r : *u.roles) Exec(tx, kRoleInsertOnAdd, u.id, r.id);
            return pub::StatusOK;
        }
        step = "User.Edit delete antduserrole exec failed";
        Exec(tx, kRolesDelete, u.id);
        step = "User.Edit into sysuserrole insertStmt.Exec failed";
        if (u.roles)
            for (const auto& r : *u.roles) Exec(tx, kRoleInsertOnEdit, u.id, r.id);
        return pub::StatusOK;
    }
    // Rights are cached apart from users, so DropRightsCache also runs after an add.
    static void AfterCommit(const Record& u, Write op) {
        // After the commit: a reader between a drop and the commit would
        // cache the old row again.
        if (op == Write::Edit) u.DelFromLocalCache();
        DropRightsCache();
        // A disabled or locked user, or one whose password an administrator
        // set, must not keep working on an earlier login.
        if (op == Write::Edit && (u.status != 0 || u.locked != 0 || !u.password.empty())) EndUserSessions(u.id);
    }
    // Resets an id that an aborted insert may have set, so the caller does not see the id of a
    // rolled-back row.
    static void Aborted(Record& u) { u.id = 0; }
    static void DeleteOther(const Record& u) {
        logger::Info("User.Delete other edit", {logger::Str("usercode", u.code)});
    }
    // A deleted user loses both its cached person copy and its open sessions.
    static void AfterDelete(const Record& u) {
        u.DelFromLocalCache();
        EndUserSessions(u.id);
    }
    // Only the id is known here, so the cached person copy is dropped by document type and id.
    static void AfterBatchDelete(int32_t id) {
        DropCached(pub::DocPerson, id);
        EndUserSessions(id);
    }

    // Messages logged at each step of the archive routines; the entries left null are those this
    // archive does not set.
    static constexpr ArchiveTexts texts{
        .check = "User.CheckUserCodeExist db.QueryRow failed",
        .addPrepare = "User.Add db.Begin failed",
        .addInsert = "User.Add db.QueryRow failed",
        .addCommit = "User.Add tx.Commit failed",
        .editPrepare = "User.Edit db.Begin failed",
        .editExec = "User.Edit db.Exec(uSql) failed",
        .editCommit = "User.Edit tx.Commit failed",
        .editOther = "User.Edit other edit",
        .deletePrepare = "User.delete  db.Prepare failed",
        .deleteExec = "User.delete exec failed",
        .deleteCommit = "User.delete exec failed",
        .reader = nullptr,
        .listQuery = nullptr,
        .listRow = nullptr,
        .syncLatest = nullptr,
        .syncRows = nullptr,
        .syncRow = nullptr,
        .batchBegin = "DeleteUsers db.begin failed",
        .batchPrepare = "DeleteUsers tx.prepare failed",
        .batchExec = "DeleteUsers UserCode:",
        .batchCommit = "DeleteUsers commit failed",
        .batchOther = "DeleteUsers UserCode",
        .batchOtherTail = "  failed,the doc has been refreshed",
        .batchExecTail = "delete failed",
        .lock = "User.CheckUserCodeExist db.QueryRow failed",
    };
};

}  // namespace

// The session key is the client type, a colon and the id, for example "tavrelweb:42" for user 42.
// The key is deleted only when the read finds it; a failed read skips the delete and is logged
// under the same message as a failed delete.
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

// Same read-then-delete pattern as EndUserSessions: an absent entry is left alone, and a failed
// read or delete is only logged.
void User::DelFromLocalCache() const {
    int32_t exist = 0;
    std::string value;
    std::string err = cache::Get(pub::DocPerson, id, exist, value);
    if (err.empty() && exist != 1) return;
    if (err.empty()) err = cache::Del(pub::DocPerson, id);
    if (!err.empty()) logger::Error("User.DelFromLocalCache cache.Del failed", {logger::Err(err)});
}

// Two queries on one connection, the users and then all their role rows, grouped by user id in
// memory. The block ends the lease before the fill calls, which load each embedded record on their
// own. If a fill fails, out keeps the users pushed before it.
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
        // The cast moves the Role part of each row and drops userid.
        for (auto& row : userRoles) roles[row.userid].push_back(static_cast<Role&&>(row));
    }
    out.reserve(rows.size());
    for (auto& u : rows) {
        // A user with no role rows keeps roles unset.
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

// Runs kCodeCount with the code and own id under the archive's code lock.
pub::ResStatus User::CheckUserCodeExist(std::string& err) const {
    return archive::CheckUnique<UserArchive>(*this, err);
}

// The name check runs outside the archive and takes no lock.
pub::ResStatus User::CheckUserNameExist(std::string& err) const {
    err.clear();
    return CheckTaken(kNameCount, name, id, pub::StatusUserNameExist, "User.CheckUserNameExist db.QueryRow failed", err);
}

pub::ResStatus User::Add(std::string& err) { return archive::Add<UserArchive>(*this, err); }
pub::ResStatus User::Edit(std::string& err) { return archive::Edit<UserArchive>(*this, err); }
pub::ResStatus User::Delete(std::string& err) { return archive::Delete<UserArchive>(*this, err); }

pub::ResStatus DeleteUsers(const std::vector<User>& users, int32_t modifier, std::string& err) {
    return archive::DeleteMany<UserArchive>(users, modifier, err);
}

// A missing row answers StatusUserNotExist and not the generic no-data status. The order of the
// later fills matches the reply's needs: menus, roles, avatar, own person, post, department.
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
    // Setting person.id to the user's own id makes FillPerson load the user's own person record.
    u.person.id = u.id;
    if (auto s = FillPerson(u.person, err); s != pub::StatusOK) return s;
    if (auto s = FillPost(u.operatingpost, err); s != pub::StatusOK) return s;
    return FillDept(u.department, err);
}

// modifyuser.id is the acting user, and only that user may change the profile. An early return
// inside the try leaves the transaction uncommitted, and pqxx rolls it back when it goes out of
// scope.
pub::ResStatus User::ModifyProfile(std::string& err) {
    err.clear();
    if (id != modifyuser.id) return pub::StatusProfileOnlySelf;
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        auto w = c.Begin();
        if (avatar.fileid > 0 && !Exists(w, kFileExists, avatar.fileid)) return pub::StatusFileNotExist;
        pqxx::result r = Exec(w, kProfileUpdate, mobile, email, avatar.fileid, description, modifyuser.id, ts);
        if (r.empty()) {
            logger::Info("User.ModityProfile other edit");
            return pub::StatusOtherEdit;
        }
        // Copies the new modify time, ts and modifier into the record.
        ReadRow(r[0], *this);
        w.commit();
    } catch (const std::exception& e) {
        err = Fail("User.ModityProfile db.QueryRow failed", e);
        return pub::StatusInternalError;
    }
    // Runs only after the commit, so a concurrent reader cannot cache the old row again.
    DelFromLocalCache();
    return pub::StatusOK;
}

}  // namespace pg

// The codec and row reader of the records of user.h.
template struct codec::Record<pg::User>;
// Explicit instantiations that match the extern declarations in user.h, so other units do not
// compile these templates again.
template struct pg::RowReader<pg::User>;
