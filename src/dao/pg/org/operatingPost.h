#pragma once
// Operating posts: the job positions users hold and labour-protection quotas
// are set for. Other records embed the full record, filled through the record
// cache "op:<id>".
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

struct OperatingPost {
    int32_t id = 0;
    std::string name;
    std::string description;
    int16_t status = 0;
    codec::Timestamp createdate;
    Person createuser;  // on writes only the id counts, set from the session
    Person modifyuser;
    codec::Timestamp modifydate;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Inserts the post (creator = createuser.id) and sets id: 0, 11900, 90902.
    pub::ResStatus Add(std::string& err);
    // Fills the post whose id is set (deleted ones too), through the record
    // cache: 0, 90902 when no row has the id or the database fails, or the
    // creator's or modifier's fill status.
    pub::ResStatus GetInfoByID(std::string& err);
    // Updates it under the change-stamp guard: 0, 11900, 10001, 90902.
    pub::ResStatus Edit(std::string& err);
    // Marks it deleted after the use check: 0, 80007, 10001, 90902.
    pub::ResStatus Delete(std::string& err);
    // 0 when no other live post has the name, 11900 when one has, 90902.
    pub::ResStatus CheckNameExist(std::string& err) const;
    // 0 when no live user holds the post, 80007 when one does, 90902.
    pub::ResStatus CheckUsed(std::string& err) const;
    // Drops the post's cache entry.
    void DelFromLocalCache() const;
};
BOOST_DESCRIBE_STRUCT(OperatingPost, (),
                      (id, name, description, status, createdate, createuser, modifyuser, modifydate, ts, dr))

// The live posts, the latest change first.
std::pair<std::vector<OperatingPost>, pub::ResStatus> GetOPList(std::string& err);
// Deletes the posts in one transaction, or none.
pub::ResStatus DeleteOPs(const std::vector<OperatingPost>& ops, int32_t modifyUserId, std::string& err);

// The post sync.
struct OPCache : ListSync<OperatingPost> {
    pub::ResStatus GetOPsCache(std::string& err);
};
BOOST_DESCRIBE_STRUCT(OPCache, (ListSync<OperatingPost>), ())

// The post use check.
const UseCheck& OPUseCheck();

}  // namespace pg

// The codec and row reader of these records, compiled once in operatingPost.cpp.
extern template struct codec::Record<pg::OperatingPost>;
extern template struct codec::Record<pg::OPCache>;
extern template struct pg::RowReader<pg::OperatingPost>;
