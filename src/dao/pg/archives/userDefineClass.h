#pragma once
// User-defined classes: lists of values the customer keeps. Each
// user-defined archive belongs to one; executive items and the custom
// fields of scene items name them. Embedded through the cache "udc:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/rows.h"
#include "dao/pg/core/usecheck.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct UserDefineClass {
    int32_t id = 0;
    std::string name;
    std::string description;
    int16_t islevel = 0;  // written by edit only: a new class starts at 0
    int16_t status = 0;
    int32_t useddoc = 0;  // live archives of the class, counted on every table read
    codec::Timestamp createdate;
    Person createuser;
    Person modifyuser;
    codec::Timestamp modifydate;
    codec::Timestamp ts;
    int16_t dr = 0;

    // 0, 10700, 90902.
    pub::ResStatus Add(std::string& err);
    // 0, 10700, 10001, 90902.
    pub::ResStatus Edit(std::string& err);
    // 0, a use status, 10001, 90902.
    pub::ResStatus Delete(std::string& err);
    pub::ResStatus CheckNameExist(std::string& err) const;
    pub::ResStatus CheckUsed(std::string& err) const;
    // The class whose id is set (deleted ones too) through the record cache:
    // 0, 90902 when no row has the id, or a person fill's status. A cached
    // copy keeps the useddoc of the moment it was stored.
    pub::ResStatus GetUDCInfoByID(std::string& err);
    void DelFromLocalCache() const;
};
BOOST_DESCRIBE_STRUCT(UserDefineClass, (),
                      (id, name, description, islevel, status, useddoc, createdate, createuser, modifyuser, modifydate,
                       ts, dr))

std::pair<std::vector<UserDefineClass>, pub::ResStatus> GetUDCList(std::string& err);
pub::ResStatus DeleteUDCs(const std::vector<UserDefineClass>& udcs, int32_t modifyUserId, std::string& err);

struct UDCCache : ListSync<UserDefineClass> {
    pub::ResStatus GetUDCsCache(std::string& err);
};
BOOST_DESCRIBE_STRUCT(UDCCache, (ListSync<UserDefineClass>), ())

const UseCheck& UDCUseCheck();

}  // namespace pg

// The codec and row reader of these records, compiled once in userDefineClass.cpp.
extern template struct codec::Record<pg::UserDefineClass>;
extern template struct codec::Record<pg::UDCCache>;
extern template struct pg::RowReader<pg::UserDefineClass>;
