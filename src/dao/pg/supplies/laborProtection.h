#pragma once
// Labour-protection articles: the kinds of protective supply a company issues
// (gloves, helmets, boots). Quota rows and issue-voucher rows name one and
// show it through the record cache "lp:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/rows.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct LaborProtection {
    int32_t id = 0;
    std::string code;
    std::string name;
    std::string model;
    std::string unit;
    std::string description;
    codec::Timestamp createdate;
    Person createuser;  // on writes only the id counts, set from the session
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Inserts the article (creator = createuser.id) and sets id: 0, 12100, 90902.
    pub::ResStatus Add(std::string& err);
    // Rewrites its text columns under the change-stamp guard; a taken code
    // answers before a stale stamp: 0, 12100, 10001, 90902.
    pub::ResStatus Edit(std::string& err);
    // Marks it deleted; nothing that names it holds it back: 0, 10001, 90902.
    pub::ResStatus Delete(std::string& err);
    // 0 when no other live article has the code, 12100 when one has, 90902.
    pub::ResStatus CheckCodeExist(std::string& err) const;
    // Quota and voucher rows keep naming a deleted article: always 0.
    pub::ResStatus CheckUsed(std::string& err) const;
    // Fills the article whose id is set (deleted ones too) through the record
    // cache: 0, 90902 when no row has the id, or a person fill's status.
    pub::ResStatus GetInfoByID(std::string& err);
    void DelFromLocalCache() const;
};
BOOST_DESCRIBE_STRUCT(LaborProtection, (),
                      (id, code, name, model, unit, description, createdate, createuser, modifydate, modifyuser, ts,
                       dr))

// The live articles, the latest change first (90904 and none when empty).
std::pair<std::vector<LaborProtection>, pub::ResStatus> GetLPList(std::string& err);
// Deletes every article of the list in one transaction, or none.
pub::ResStatus DeleteLPs(const std::vector<LaborProtection>& lps, int32_t modifyUserId, std::string& err);

// The article sync.
struct LPCache : ListSync<LaborProtection> {
    pub::ResStatus GetLPsCache(std::string& err);
};
BOOST_DESCRIBE_STRUCT(LPCache, (ListSync<LaborProtection>), ())

}  // namespace pg

// The codec and row reader of these records, compiled once in laborProtection.cpp.
extern template struct codec::Record<pg::LaborProtection>;
extern template struct codec::Record<pg::LPCache>;
extern template struct pg::RowReader<pg::LaborProtection>;
