#pragma once
// Labour-protection articles: the kinds of protective supply a company issues
// (gloves, helmets, boots). Quota rows and issue-voucher rows name one and
// show it through the record cache "lp:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "dao/pg/core/archive.h"
#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/rows.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct LaborProtection : Archived<LaborProtection> {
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

    // The code is unique among live articles (12100); an edit checks it
    // before the stamp. Nothing holds a delete back: quota and voucher rows
    // keep naming a deleted article.
    pub::ResStatus GetInfoByID(std::string& err) { return Read(err); }
};
BOOST_DESCRIBE_STRUCT(LaborProtection, (),
                      (id, code, name, model, unit, description, createdate, createuser, modifydate, modifyuser, ts,
                       dr))
extern template struct Archived<LaborProtection>;

}  // namespace pg

// The codec and row reader of these records, compiled once in laborProtection.cpp.
extern template struct codec::Record<pg::LaborProtection>;
extern template struct codec::Record<pg::ListSync<pg::LaborProtection>>;
extern template struct pg::RowReader<pg::LaborProtection>;
