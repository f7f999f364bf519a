#pragma once
// User-defined archives: the entries of a user-defined class. Scene items
// hold them in their ten custom fields and executive items of type 550 pick
// them as values. Embedded through the record cache "udd:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "dao/pg/archives/userDefineClass.h"
#include "dao/pg/core/rows.h"
#include "dao/pg/core/usecheck.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct UserDefineDoc {
    int32_t id = 0;
    UserDefineClass docclass;  // on writes only its id counts: 0 or a stored class
    std::string code;          // unique among the live archives of one class
    std::string name;
    std::string description;
    int32_t fatherid = 0;  // stored as sent
    int16_t status = 0;
    codec::Timestamp createdate;
    Person createuser;
    Person modifyuser;
    codec::Timestamp modifydate;
    codec::Timestamp ts;
    int16_t dr = 0;

    // 0, 10800, 90903 (no such class), 90902.
    pub::ResStatus Add(std::string& err);
    // 0, 10800, 90903, 10001, 90902.
    pub::ResStatus Edit(std::string& err);
    // 0, a use status, 10001, 90902.
    pub::ResStatus Delete(std::string& err);
    // 0 when no other live archive of the class has the code, 10800, 90902.
    pub::ResStatus CheckCodeExist(std::string& err) const;
    pub::ResStatus CheckUsed(std::string& err) const;
    // The archive whose id is set (deleted ones too) with its class, creator
    // and modifier, through the record cache: 0, 90902, or a fill's status.
    pub::ResStatus GetInfoByID(std::string& err);
    void DelFromLocalCache() const;
};
BOOST_DESCRIBE_STRUCT(UserDefineDoc, (),
                      (id, docclass, code, name, description, fatherid, status, createdate, createuser, modifyuser,
                       modifydate, ts, dr))

// The live archives of the class, in no order; each carries the class as posted.
std::pair<std::vector<UserDefineDoc>, pub::ResStatus> GetUDDList(const UserDefineClass& cls, std::string& err);
// Every live archive, newest change first, its class filled by the class reader.
std::pair<std::vector<UserDefineDoc>, pub::ResStatus> GetUDDAll(std::string& err);
pub::ResStatus DeleteUDDs(const std::vector<UserDefineDoc>& udds, int32_t modifyUserId, std::string& err);

struct UDDCache : ListSync<UserDefineDoc> {
    pub::ResStatus GetUDDCache(std::string& err);
};
BOOST_DESCRIBE_STRUCT(UDDCache, (ListSync<UserDefineDoc>), ())

const UseCheck& UDDUseCheck();

}  // namespace pg

// The codec and row reader of these records, compiled once in userDefineDoc.cpp.
extern template struct codec::Record<pg::UserDefineDoc>;
extern template struct codec::Record<pg::UDDCache>;
extern template struct pg::RowReader<pg::UserDefineDoc>;
