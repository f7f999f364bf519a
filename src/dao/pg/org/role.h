#pragma once
// Roles: a role groups users (membership rows of sysuserrole) and carries
// menu rights (rows of sysrolemenu naming entries of the menu catalogue).
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dao/pg/core/rows.h"
#include "dao/pg/org/menu.h"
#include "dao/pg/core/person.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

// One role as the API carries it. Lists and a user's roles use it as it is;
// requests of the role routes bind RoleReq, which adds the name rule.
struct Role {
    int32_t id = 0;
    std::string name;
    std::string description;
    int16_t systemflag = 0;
    int16_t alluserflag = 0;
    // Live members in list replies (null when none); the complete new member
    // list in add and edit requests, of which only each id counts.
    std::optional<std::vector<Person>> member;
    int32_t usedrolemenu = 0;
    int32_t useduserrole = 0;
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    int16_t dr = 0;
    codec::Timestamp ts;

    // Name check: 10200 when another live role bears the name.
    pub::ResStatus CheckNameExist(std::string& err) const;
    // Inserts the role and its members; sets id.
    pub::ResStatus Add(std::string& err);
    // Updates name and description and rewrites the members, guarded by ts.
    pub::ResStatus Edit(std::string& err);
    // Soft delete after the use check, guarded by ts.
    pub::ResStatus Delete(std::string& err);
    // Appends the live members to member.
    pub::ResStatus GetMembers(std::string& err);
    // 10201 while membership rows exist, 10202 while rights rows exist.
    pub::ResStatus CheckIsUsed(std::string& err) const;
    // The role's rights joined with the catalogue; nullopt when none.
    pub::ResStatus GetRoleMenus(std::optional<SystemMenus>& out, std::string& err) const;
};
BOOST_DESCRIBE_STRUCT(Role, (), (id, name, description, systemflag, alluserflag, member, usedrolemenu, useduserrole,
                                 createdate, createuser, modifydate, modifyuser, dr, ts))

// A role as the role routes bind it: the name is required in every request.
struct RoleReq : Role {
    static constexpr std::string_view Required[] = {"name"};
};
BOOST_DESCRIBE_STRUCT(RoleReq, (Role), ())

// Body of the rights update: the role (id and ts guard the update) and the
// complete new rights.
struct ParamsRoleMenu {
    RoleReq role;
    std::vector<SystemMenu> auths;

    pub::ResStatus RoleMenuUpdate(std::string& err);
};
BOOST_DESCRIBE_STRUCT(ParamsRoleMenu, (), (role, auths))

// The live roles by name, with creator, modifier and members.
pub::ResStatus GetRoles(std::vector<Role>& out, std::string& err);

// Deletes every role of the list or none.
pub::ResStatus DeleteRoles(const std::vector<RoleReq>& roles, int32_t modifier, std::string& err);

// The index behind a role's members, as the role list reads them for every
// role (created when missing, at start).
std::string EnsureRoleIndexes();

}  // namespace pg

// The codec and row reader of these records, compiled once in role.cpp.
extern template struct codec::Record<pg::Role>;
extern template struct codec::Record<pg::RoleReq>;
extern template struct codec::Record<pg::ParamsRoleMenu>;
extern template struct pg::RowReader<pg::Role>;
