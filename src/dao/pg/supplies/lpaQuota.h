#pragma once
// Post quotas: for one operating post and one period key, which articles and
// how many of each every holder of the post gets per period. A bill without
// number or attachments: free (0) or confirmed (1), header and rows together.
// The issue wizard reads confirmed quotas; at most one live quota exists per
// post and period key.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dao/pg/core/rows.h"
#include "dao/pg/supplies/laborProtection.h"
#include "dao/pg/org/operatingPost.h"
#include "dao/pg/core/person.h"
#include "pkg/codec/codec.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct LpaQuotaRow {
    int32_t id = 0;
    int32_t hid = 0;
    int32_t rownumber = 0;
    codec::Shared<LaborProtection> lp;  // stored as its id; the rows share the process's copy
    double quantity = 0;
    std::string description;
    int16_t status = 0;
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp confirmdate;
    Person confirmuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;
};
BOOST_DESCRIBE_STRUCT(LpaQuotaRow, (),
                      (id, hid, rownumber, lp, quantity, description, status, createdate, createuser, confirmdate,
                       confirmuser, modifydate, modifyuser, ts, dr))

struct LpaQuota {
    int32_t id = 0;
    std::string billdate;  // YYYYMMDD
    OperatingPost op;      // stored as its id
    std::string period;    // period key, exact text
    std::string description;
    std::optional<std::vector<LpaQuotaRow>> body;  // null in list entries
    int16_t status = 0;
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp confirmdate;
    Person confirmuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Stores header and rows free (creator = createuser.id) and sets id:
    // 0, 90906, 12200, 90903 (a post or article that is not stored), 90902.
    pub::ResStatus Add(std::string& err);
    // Rewrites the free header and reconciles the posted rows (id 0 added,
    // others updated under their stamps, dr 1 removes): 0, 90906, 90908,
    // 12200, 90903, 10001, 90902.
    pub::ResStatus Edit(std::string& err);
    // The stored state decides (free, creator): 0, 10002, 90907, 90908, 10001, 90902.
    pub::ResStatus Delete(int32_t userId, std::string& err);
    // Header and live rows to confirmed: 0, 10002, 90907, 10001, 90902.
    pub::ResStatus Confirm(int32_t userId, std::string& err);
    // Back to free, by the stored confirmer only: 0, 10002, 90909, 90910, 10001, 90902.
    pub::ResStatus CancelConfirm(int32_t userId, std::string& err);
    // 0 when no other live quota has this post and period key, 12200, 90902.
    pub::ResStatus CheckOPQuotaExist(std::string& err) const;
    // Fills the header's links and appends the stored live rows in row order:
    // 0, 10002, 90902, or a fill's status.
    pub::ResStatus GetDetailByHID(std::string& err);
};
BOOST_DESCRIBE_STRUCT(LpaQuota, (),
                      (id, billdate, op, period, description, body, status, createdate, createuser, confirmdate,
                       confirmuser, modifydate, modifyuser, ts, dr))

// The live headers under the client's condition, the latest change first,
// without rows: 0, 90903 (condition refused), 90904, 90905, 90902, or a
// fill's status with the headers before it. Null when nothing was read.
pub::ResStatus GetLQList(const std::string& querystring, std::optional<std::vector<LpaQuota>>& out,
                         std::string& err);

// The posts that hold a live confirmed quota for a period key, each once.
struct LpaOPsParams {
    std::string period;
    std::vector<OperatingPost> ops;

    pub::ResStatus Get(std::string& err);
};
BOOST_DESCRIBE_STRUCT(LpaOPsParams, (), (period, ops))

}  // namespace pg

// The codec and row reader of these records, compiled once in lpaQuota.cpp.
extern template struct codec::Record<pg::LpaQuotaRow>;
extern template struct codec::Record<pg::LpaQuota>;
extern template struct codec::Record<pg::LpaOPsParams>;
extern template struct pg::RowReader<pg::LpaQuotaRow>;
extern template struct pg::RowReader<pg::LpaQuota>;
