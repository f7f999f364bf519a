#pragma once
// Risk levels: the grades of the site's checks. Executive items, template
// rows, execute-doc rows and disposal docs name one; they embed it through
// the record cache "rl:<id>".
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

struct RiskLevel {
    int32_t id = 0;
    std::string name;
    std::string description;
    std::string color;
    int16_t status = 0;
    codec::Timestamp createdate;
    Person createuser;  // on writes only the id counts, set from the session
    Person modifyuser;
    codec::Timestamp modifydate;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Inserts the level (creator = createuser.id) and sets id: 0, 11600, 90902.
    pub::ResStatus Add(std::string& err);
    // Updates it under the change-stamp guard: 0, 11600, 10001, 90902.
    pub::ResStatus Edit(std::string& err);
    // Marks it deleted after the use check: 0, a use status, 10001, 90902.
    pub::ResStatus Delete(std::string& err);
    // 0 when no other live level has the name, 11600 when one has, 90902.
    pub::ResStatus CheckNameExist(std::string& err) const;
    // 0, or the status of the first reference found (80001, 80006, 80011, 80014), or 90902.
    pub::ResStatus CheckUsed(std::string& err) const;
    // Fills the level whose id is set (deleted ones too) through the record
    // cache: 0, 90902 when no row has the id, or a person fill's status.
    pub::ResStatus GetRLInfoByID(std::string& err);
    void DelFromLocalCache() const;
};
BOOST_DESCRIBE_STRUCT(RiskLevel, (),
                      (id, name, description, color, status, createdate, createuser, modifyuser, modifydate, ts, dr))

// The live levels, the latest change first (90904 and none when empty).
std::pair<std::vector<RiskLevel>, pub::ResStatus> GetRLList(std::string& err);
// Deletes every level of the list in one transaction, or none.
pub::ResStatus DeleteRLs(const std::vector<RiskLevel>& rls, int32_t modifyUserId, std::string& err);

// The risk level sync.
struct RLCache : ListSync<RiskLevel> {
    pub::ResStatus GetRLsCache(std::string& err);
};
BOOST_DESCRIBE_STRUCT(RLCache, (ListSync<RiskLevel>), ())

const UseCheck& RLUseCheck();

}  // namespace pg

// The codec and row reader of these records, compiled once in riskLevel.cpp.
extern template struct codec::Record<pg::RiskLevel>;
extern template struct codec::Record<pg::RLCache>;
extern template struct pg::RowReader<pg::RiskLevel>;
