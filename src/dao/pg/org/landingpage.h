#pragma once
// The public landing page: one row of landingpage with the system's display
// name, an introduction and a picture.
#include <boost/describe.hpp>
#include <string>

#include "dao/pg/core/file.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/rows.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct LandingPageInfo {
    std::string sysnamedisp;
    std::string introtext;
    File file;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;

    // Changes the content guarded by ts; refreshes modifydate, ts and
    // modifyuser, then fills file and modifyuser.
    pub::ResStatus Modify(std::string& err);
};
BOOST_DESCRIBE_STRUCT(LandingPageInfo, (), (sysnamedisp, introtext, file, modifydate, modifyuser, ts))

// Reads the content with its picture and modifier.
pub::ResStatus GetLandingPageInfo(LandingPageInfo& out, std::string& err);

}  // namespace pg

// The codec and row reader of these records, compiled once in landingpage.cpp.
extern template struct codec::Record<pg::LandingPageInfo>;
extern template struct pg::RowReader<pg::LandingPageInfo>;
