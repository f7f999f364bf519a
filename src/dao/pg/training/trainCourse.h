#pragma once
// Training courses: the catalogue of lessons with their class hours, exam
// flag and course files. Training records name a course by its id and embed
// it through the record cache "tc:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/rows.h"
#include "dao/pg/core/usecheck.h"
#include "dao/pg/core/voucherFile.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct TrainCourse {
    int32_t id = 0;
    std::string code;  // not stored by an add; an edit stores it
    std::string name;  // unique among live courses
    double classhour = 0;
    int16_t isexamine = 0;
    std::string description;
    std::optional<std::vector<VoucherFile>> files;  // null when the course has none
    codec::Timestamp createdate;
    Person createuser;  // on writes only the id counts, set from the session
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Inserts the course and its files (creator = createuser.id), sets id: 0, 12000, 11203, 90902.
    pub::ResStatus Add(std::string& err);
    // By its creator only (10001), under the change stamps: 0, 10001, 12000, 11203, 90902.
    pub::ResStatus Edit(std::string& err);
    // Use check, then creator test; marks it and its posted files deleted: 0, 80026, 10001, 90902.
    pub::ResStatus Delete(std::string& err);
    // 0 when no other live course has the name, 12000 when one has, 90902.
    pub::ResStatus CheckNameExist(std::string& err) const;
    // 0, 80026 when a live training record names it, 90902.
    pub::ResStatus CheckIsUsed(std::string& err) const;
    // Fills the course whose id is set (deleted ones too) with its live files,
    // through the record cache: 0, 90902 when no row has the id, or a fill's status.
    pub::ResStatus GetDetailByID(std::string& err);
    void DelFromLocalCache() const;
};
BOOST_DESCRIBE_STRUCT(TrainCourse, (),
                      (id, code, name, classhour, isexamine, description, files, createdate, createuser, modifydate,
                       modifyuser, ts, dr))

// The live courses, the latest change first, appended to `out` as the JSON
// text of one array: each cached copy goes in as it is (a warm list is a
// concatenation, not a decode and encode per course), a course not cached is
// read, and cached, by GetDetailByID. 0; 90904 and []; 90902; or the first
// failing read's status with the courses before it.
pub::ResStatus GetTCList(std::string& out, std::string& err);
// Deletes every course of the list in one transaction, or none.
pub::ResStatus DeleteTCs(const std::vector<TrainCourse>& tcs, int32_t modifyUserId, std::string& err);

// The course sync.
struct TCCache : ListSync<TrainCourse> {
    pub::ResStatus GetTCCache(std::string& err);
};
BOOST_DESCRIBE_STRUCT(TCCache, (ListSync<TrainCourse>), ())

const UseCheck& TCUseCheck();

}  // namespace pg

// The codec and row reader of these records, compiled once in trainCourse.cpp.
extern template struct codec::Record<pg::TrainCourse>;
extern template struct codec::Record<pg::TCCache>;
extern template struct pg::RowReader<pg::TrainCourse>;
