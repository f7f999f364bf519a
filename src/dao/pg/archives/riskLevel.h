#pragma once
// Risk levels: the grades of the site's checks. Executive items, template
// rows, execute-doc rows and disposal docs name one; they embed it through
// the record cache "rl:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "dao/pg/core/archive.h"
#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/rows.h"
#include "dao/pg/core/usecheck.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct RiskLevel : Archived<RiskLevel> {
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

    // The name is unique among live levels (11600). A delete is held back by
    // executive items (80001), template rows (80006), execute-doc rows
    // (80011) and disposal docs (80014).
    pub::ResStatus GetRLInfoByID(std::string& err) { return Read(err); }
};
BOOST_DESCRIBE_STRUCT(RiskLevel, (),
                      (id, name, description, color, status, createdate, createuser, modifyuser, modifydate, ts, dr))
extern template struct Archived<RiskLevel>;

}  // namespace pg

// The codec and row reader of these records, and the fill of a shared link
// to a risk level, compiled once in riskLevel.cpp.
extern template pub::ResStatus pg::FillShared<pg::RiskLevel, &pg::RiskLevel::GetRLInfoByID, &pub::DocRL>(
    codec::Shared<pg::RiskLevel>&, std::string&);
extern template struct codec::Record<pg::RiskLevel>;
extern template struct codec::Record<pg::ListSync<pg::RiskLevel>>;
extern template struct pg::RowReader<pg::RiskLevel>;
