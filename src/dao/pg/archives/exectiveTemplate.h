#pragma once
// Executive templates: ordered lists of checks. A header with its rows; every
// write covers both in one transaction. No record cache: execute docs read
// the live header on every call.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dao/pg/archives/exectiveItemDoc.h"
#include "dao/pg/core/archive.h"
#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "dao/pg/archives/riskLevel.h"
#include "dao/pg/core/rows.h"
#include "dao/pg/core/usecheck.h"
#include "pkg/codec/codec.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

// One check of a template, with the template's own settings for it.
struct ExectiveTemplateRow {
    int32_t id = 0;  // in an edit 0 inserts the row
    int32_t hid = 0;  // as stored; never read from a request
    int32_t rownumber = 0;
    // Of a request only the ids of the item and the risk level count; the
    // rows of a list share one copy of each.
    codec::Shared<ExectiveItem> eid;
    int16_t allowdelrow = 0;
    std::string description;
    std::string defaultvalue;
    std::string defaultvaluedisp;
    int16_t ischeckerror = 0;
    std::string errorvalue;
    std::string errorvaluedisp;
    int16_t isrequirefile = 0;
    int16_t isonsitephoto = 0;
    codec::Shared<RiskLevel> risklevel;
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;  // in an edit 1 removes the row
};
BOOST_DESCRIBE_STRUCT(ExectiveTemplateRow, (),
                      (id, hid, rownumber, eid, allowdelrow, description, defaultvalue, defaultvaluedisp,
                       ischeckerror, errorvalue, errorvaluedisp, isrequirefile, isonsitephoto, risklevel, createdate,
                       createuser, modifydate, modifyuser, ts, dr))

struct ExectiveTemplate {
    int32_t id = 0;
    std::string code;
    std::string name;
    std::string description;
    int16_t status = 0;
    int16_t allowaddrow = 0;
    int16_t allowdelrow = 0;
    std::optional<std::vector<ExectiveTemplateRow>> body;  // null where nothing read the rows
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Header and rows (at least one) in one transaction; sets id:
    // 0, 11100, 90906, 90903 (a row's item or risk level id that names no
    // record), 90902.
    pub::ResStatus Add(std::string& err);
    // The header and the carried rows (id 0 inserted, others updated or, with
    // dr 1, removed): 0, 11100, 90906 (no rows carried, or none left live),
    // 90903, 10001, 90902.
    pub::ResStatus Edit(std::string& err);
    // The header and every live row: 0, 80010, 80011, 10001, 90902.
    pub::ResStatus Delete(std::string& err);
    // 0 when no other live template has the code, 11100 when one has, 90902.
    pub::ResStatus CheckCodeExist(std::string& err) const;
    // 0, or the first reference found (80010, 80011), or 90902.
    pub::ResStatus CheckUsed(std::string& err) const;
    // Fills the header of the live template whose id is set, straight from
    // the table (body untouched): 0, 90902 (also deleted or unknown), or a
    // person fill's status.
    pub::ResStatus GetEITHeaderByHid(std::string& err);
};
BOOST_DESCRIBE_STRUCT(ExectiveTemplate, (),
                      (id, code, name, description, status, allowaddrow, allowdelrow, body, createdate, createuser,
                       modifydate, modifyuser, ts, dr))

// The live templates with their live rows, the latest change first: 90904
// when there are none, 90906 at the first live template without live rows.
std::pair<std::vector<ExectiveTemplate>, pub::ResStatus> GetEITList(std::string& err);
// Deletes every template of the list (header and rows) in one transaction, or none.
pub::ResStatus DeleteEITs(const std::vector<ExectiveTemplate>& eits, int32_t modifyUserId, std::string& err);

// The template sync: live templates with their rows, deleted ones as headers.
struct EITCache : ListSync<ExectiveTemplate> {
    pub::ResStatus GetEITCahce(std::string& err);
};
BOOST_DESCRIBE_STRUCT(EITCache, (ListSync<ExectiveTemplate>), ())

const UseCheck& EITUseCheck();

}  // namespace pg

// The codec and row reader of these records, and the fill of a shared link
// to a template, compiled once in exectiveTemplate.cpp.
extern template pub::ResStatus pg::FillShared<pg::ExectiveTemplate, &pg::ExectiveTemplate::GetEITHeaderByHid>(
    codec::Shared<pg::ExectiveTemplate>&, std::string&);
extern template struct codec::Record<pg::ExectiveTemplateRow>;
extern template struct codec::Record<pg::ExectiveTemplate>;
extern template struct codec::Record<pg::EITCache>;
extern template struct pg::RowReader<pg::ExectiveTemplateRow>;
extern template struct pg::RowReader<pg::ExectiveTemplate>;
