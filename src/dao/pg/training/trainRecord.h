#pragma once
// Training records: one lesson (department, lecturer, course, times, class
// hours, exam flag, header attachments) and one row per student (sign-in and
// sign-out, class hours, exam result and score, row attachments); a bill of
// kind "TR".
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao/pg/org/department.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/rows.h"
#include "dao/pg/training/trainCourse.h"
#include "dao/pg/core/voucherFile.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct TrainRecordRow {
    int32_t id = 0;
    int32_t hid = 0;
    int32_t rownumber = 0;
    Person student;  // only its id is stored
    std::string opname;
    std::string deptname;
    std::string starttime;
    std::string endtime;
    double classhour = 0;
    std::string description;
    int16_t examineres = 0;  // 1 qualified, 0 not
    double examinescore = 0;
    int16_t status = 0;  // follows the header
    std::vector<VoucherFile> files;
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp confirmdate;
    Person confirmuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;
};
BOOST_DESCRIBE_STRUCT(TrainRecordRow, (),
                      (id, hid, rownumber, student, opname, deptname, starttime, endtime, classhour, description,
                       examineres, examinescore, status, files, createdate, createuser, confirmdate, confirmuser,
                       modifydate, modifyuser, ts, dr))

struct TrainRecord {
    int32_t id = 0;
    std::string billnumber;
    std::string billdate;
    SimpDept department;  // only its id is stored
    std::string description;
    Person lecturer;  // only its id is stored
    std::string traindate;
    TrainCourse tc;  // only its id is stored
    std::string starttime;
    std::string endtime;
    double classhour = 0;
    int16_t isexamine = 0;
    std::vector<VoucherFile> hfiles;
    std::optional<std::vector<TrainRecordRow>> body;  // null in a list entry
    int16_t status = 0;  // 0 free, 1 confirmed
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp confirmdate;
    Person confirmuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Draws a "TR" number and stores the record free with its rows and
    // attachments (creator = createuser.id); sets id, billnumber and status.
    pub::ResStatus Add(std::string& err);
    // By its creator, while free: the header and the posted rows and attachments.
    pub::ResStatus Edit(std::string& err);
    // The bill read, then header, posted header files and every stored row deleted.
    pub::ResStatus Delete(int32_t userId, std::string& err);
    pub::ResStatus Confirm(int32_t userId, std::string& err);
    pub::ResStatus CancelConfirm(int32_t userId, std::string& err);
    // 10002 when the header is not live; else the stored live rows appended to body.
    pub::ResStatus GetDetailByHID(std::string& err);
    pub::ResStatus FillBody(std::string& err);
    // The list entry's links and header attachments.
    pub::ResStatus FillHead(std::string& err);
};
BOOST_DESCRIBE_STRUCT(TrainRecord, (),
                      (id, billnumber, billdate, department, description, lecturer, traindate, tc, starttime, endtime,
                       classhour, isexamine, hfiles, body, status, createdate, createuser, confirmdate, confirmuser,
                       modifydate, modifyuser, ts, dr))

// The live headers under the client's condition (no rows; each with its
// links and header attachments): 90903 refused condition, 90904, 90905,
// 90902; a failing fill ends the list with the headers before it.
std::pair<std::optional<std::vector<TrainRecord>>, pub::ResStatus> GetTRList(std::string_view querystring,
                                                                             std::string& err);

// One line per live training record: the lesson and its student counts.
struct GiveLessonsReport {
    int32_t hid = 0;
    std::string billnumber;
    std::string billdate;
    int32_t deptid = 0;
    std::string deptcode;
    std::string deptname;
    std::string description;
    int32_t lecturerid = 0;
    std::string lecturercode;
    std::string lecturername;
    std::string traindate;
    int32_t tcid = 0;
    std::string tccode;
    std::string tcname;
    std::string starttime;
    std::string endtime;
    double classhour = 0;
    int16_t isexamine = 0;
    int32_t studentnumber = 0;
    int32_t qualifiednumber = 0;
    int32_t disqualificationnumber = 0;
    int16_t status = 0;
    int32_t createuserid = 0;
    std::string createusercode;
    std::string createusername;
};
BOOST_DESCRIBE_STRUCT(GiveLessonsReport, (),
                      (hid, billnumber, billdate, deptid, deptcode, deptname, description, lecturerid, lecturercode,
                       lecturername, traindate, tcid, tccode, tcname, starttime, endtime, classhour, isexamine,
                       studentnumber, qualifiednumber, disqualificationnumber, status, createuserid, createusercode,
                       createusername))

// One line per live student row of a live training record.
struct ReciveTrainingReport {
    int32_t hid = 0;
    int32_t bid = 0;
    std::string billnumber;
    std::string billdate;
    int32_t deptid = 0;
    std::string deptcode;
    std::string deptname;
    int32_t lecturerid = 0;
    std::string lecturercode;
    std::string lecturername;
    int32_t tcid = 0;
    std::string tccode;
    std::string tcname;
    std::string starttime;
    std::string endtime;
    double tcclasshour = 0;
    int16_t isexamine = 0;
    int16_t hstatus = 0;
    std::string hdescription;
    int32_t studentid = 0;
    std::string studentcode;
    std::string studentname;
    std::string studentopname;
    std::string studentdeptname;
    std::string signstarttime;
    std::string signendtime;
    double bclasshour = 0;
    std::string bdescription;
    int16_t examineres = 0;
    double examinescore = 0;
    int16_t bstatus = 0;
    int32_t createuserid = 0;
    std::string createusercode;
    std::string createusername;
};
BOOST_DESCRIBE_STRUCT(ReciveTrainingReport, (),
                      (hid, bid, billnumber, billdate, deptid, deptcode, deptname, lecturerid, lecturercode,
                       lecturername, tcid, tccode, tcname, starttime, endtime, tcclasshour, isexamine, hstatus,
                       hdescription, studentid, studentcode, studentname, studentopname, studentdeptname,
                       signstarttime, signendtime, bclasshour, bdescription, examineres, examinescore, bstatus,
                       createuserid, createusercode, createusername))

std::pair<std::optional<std::vector<GiveLessonsReport>>, pub::ResStatus> GetGiveLessonsReport(
    std::string_view querystring, std::string& err);
std::pair<std::optional<std::vector<ReciveTrainingReport>>, pub::ResStatus> GetReciveTrainingReport(
    std::string_view querystring, std::string& err);

// The indexes behind the training lists, reports and attachment reads
// (created when missing, at start).
std::string EnsureTrainingIndexes();

// The live attachments of one row (an empty list when none).
std::pair<std::vector<VoucherFile>, pub::ResStatus> GetTRRFiles(int32_t rowId, std::string& err);
// The live header attachments of one record (an empty list when none).
std::pair<std::vector<VoucherFile>, pub::ResStatus> GetTRHFiles(int32_t hid, std::string& err);

}  // namespace pg

// The codec and row reader of these records, compiled once in trainRecord.cpp.
extern template struct codec::Record<pg::TrainRecordRow>;
extern template struct codec::Record<pg::TrainRecord>;
extern template struct codec::Record<pg::GiveLessonsReport>;
extern template struct codec::Record<pg::ReciveTrainingReport>;
extern template struct pg::RowReader<pg::TrainRecordRow>;
extern template struct pg::RowReader<pg::TrainRecord>;
extern template struct pg::RowReader<pg::GiveLessonsReport>;
extern template struct pg::RowReader<pg::ReciveTrainingReport>;
