#pragma once
// Users: login accounts that are at once the persons of the organisation.
// The password column holds only the stored form, and no reply carries it.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dao/pg/core/rows.h"
#include "dao/pg/org/department.h"
#include "dao/pg/core/file.h"
#include "dao/pg/org/menu.h"
#include "dao/pg/org/operatingPost.h"
#include "dao/pg/core/person.h"
#include "dao/pg/org/role.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct User {
    int32_t id = 0;
    std::string code;
    std::string name;
    // In requests: the client's encrypted password, then (in the handler) its
    // stored form. Empty in every reply.
    std::string password;
    std::string mobile;
    std::string email;
    int16_t isoperator = 0;
    OperatingPost operatingpost;
    File avatar;
    SimpDept department;
    std::string description;
    int16_t gender = 0;
    int16_t locked = 0;
    int16_t status = 0;
    int16_t systemflag = 0;
    std::optional<SystemMenus> menulist;
    std::optional<std::vector<Role>> roles;
    Person person;
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    int16_t dr = 0;
    codec::Timestamp ts;

    // Fills roles with the user's roles (null when none).
    pub::ResStatus GetUserRolesByID(std::string& err);
    // 10300 when another live user holds the code.
    pub::ResStatus CheckUserCodeExist(std::string& err) const;
    // 10301 when another live user holds the name.
    pub::ResStatus CheckUserNameExist(std::string& err) const;
    // Inserts the user (password already in stored form) and its roles.
    pub::ResStatus Add(std::string& err);
    // Updates the user guarded by ts and rewrites its roles; an empty
    // password leaves the stored one.
    pub::ResStatus Edit(std::string& err);
    // Soft delete after the use check, guarded by ts.
    pub::ResStatus Delete(std::string& err);
    // Drops the cached person copy of the user.
    void DelFromLocalCache() const;
    // Fills menulist with the entries the user's roles grant (null when none).
    pub::ResStatus GetUserMenusByID(std::string& err);
    // The user's own mobile, email, avatar and description, guarded by ts.
    pub::ResStatus ModifyProfile(std::string& err);
};
BOOST_DESCRIBE_STRUCT(User, (),
                      (id, code, name, password, mobile, email, isoperator, operatingpost, avatar, department,
                       description, gender, locked, status, systemflag, menulist, roles, person, createdate, createuser,
                       modifydate, modifyuser, dr, ts))

// The live users with their roles and embedded records.
pub::ResStatus GetUsers(std::vector<User>& out, std::string& err);

// Deletes every user of the list or none.
pub::ResStatus DeleteUsers(const std::vector<User>& users, int32_t modifier, std::string& err);

// The current user's own record with menus, roles, avatar, person, post and
// department; u.id is set by the caller.
pub::ResStatus GetUserInfoByID(User& u, std::string& err);

// Ends the user's sessions of both client types.
void EndUserSessions(int32_t userID);

}  // namespace pg

// The codec and row reader of these records, compiled once in user.cpp.
extern template struct codec::Record<pg::User>;
extern template struct pg::RowReader<pg::User>;
