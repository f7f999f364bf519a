#pragma once
// Problem disposal docs: how one problem found by an execute doc and left
// for later handling was dealt with (who, for which department, when, with
// what remark and which photos). A bill of kind "DD" without rows, made from
// an execute-doc row that still needs handling; its writes move that row
// through the disposal steps (taken, completed, and back).
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao/pg/core/rows.h"
#include "dao/pg/org/department.h"
#include "dao/pg/archives/exectiveItemDoc.h"
#include "dao/pg/core/person.h"
#include "dao/pg/archives/riskLevel.h"
#include "dao/pg/archives/sceneItem.h"
#include "dao/pg/core/voucherFile.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct DisposeDoc {
    int32_t id = 0;
    std::string billnumber;
    std::string billdate;
    // Linked records: only their ids are stored; the docs of a list share
    // one copy of each.
    codec::Shared<SceneItem> sceneitem;  // of the source execute doc
    codec::Shared<ExectiveItem> eid;     // the check of the source row
    std::string exectivevalue;
    std::string exectivevaluedisp;
    Person execperson;     // executor of the source execute doc
    codec::Shared<SimpDept> department;  // the department that handles the problem
    Person disposeperson;  // the person who handles it
    int16_t isfinish = 0;
    std::string starttime;  // YYYYMMDDHHmm
    std::string endtime;
    std::string eddescription;  // the problem as the source row tells it
    std::string description;    // the disposer's remark
    int16_t status = 0;         // 0 free, 1 confirmed
    std::string sourcetype;     // "ED"
    std::string sourcebillnumber;
    int32_t sourcehid = 0;
    int32_t sourcerownumber = 0;
    int32_t sourcebid = 0;  // the execute-doc row; 0: none
    codec::Shared<RiskLevel> risklevel;
    codec::Timestamp sourcerowts;  // the source row's ts as the client read it; never stored
    std::vector<VoucherFile> problemfiles;  // the source row's attachments; read by the list only
    std::vector<VoucherFile> disposefiles;  // the doc's own attachments
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp confirmdate;
    Person confirmuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Draws a "DD" number and stores the doc free with its attachments
    // (creator = createuser.id); a doc made from an execute-doc row takes that
    // row (1 to 2) as the last statement of its transaction. Sets id and
    // billnumber.
    pub::ResStatus Add(std::string& err);
    // By its creator, while free: the handling fields and the posted
    // attachments; the number, the copied problem and the source stay.
    pub::ResStatus Edit(std::string& err);
    // By its creator, while free: the doc and its posted attachments; the
    // source row given back (2 to 1).
    pub::ResStatus Delete(int32_t userId, std::string& err);
    // By anyone, while free; the source row completed (2 to 3).
    pub::ResStatus Confirm(int32_t userId, std::string& err);
    // By the confirmer; the source row back under disposal (3 to 2).
    pub::ResStatus CancelConfirm(int32_t userId, std::string& err);
};
BOOST_DESCRIBE_STRUCT(DisposeDoc, (),
                      (id, billnumber, billdate, sceneitem, eid, exectivevalue, exectivevaluedisp, execperson,
                       department, disposeperson, isfinish, starttime, endtime, eddescription, description, status,
                       sourcetype, sourcebillnumber, sourcehid, sourcerownumber, sourcebid, risklevel, sourcerowts,
                       problemfiles, disposefiles, createdate, createuser, confirmdate, confirmuser, modifydate,
                       modifyuser, ts, dr))

// The live attachments of one disposal doc (an empty list when none), each
// with its file and persons.
std::pair<std::vector<VoucherFile>, pub::ResStatus> GetDDFiles(int32_t ddId, std::string& err);

// The live disposal docs under the client's condition, each with its links,
// its source row's attachments and its own: 90903 refused condition, 90904,
// 90905, 90902; a failing fill ends the list with the docs before it.
std::pair<std::optional<std::vector<DisposeDoc>>, pub::ResStatus> GetDDList(std::string_view querystring,
                                                                           std::string& err);

// The index behind the list's usual date term (created when missing, at start).
std::string EnsureDisposeDocIndexes();

}  // namespace pg

// The codec and row reader of these records, compiled once in disposeDoc.cpp.
extern template struct codec::Record<pg::DisposeDoc>;
extern template struct pg::RowReader<pg::DisposeDoc>;
