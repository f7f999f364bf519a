#pragma once
// Execute docs: one pass of checks on one scene item, made from a confirmed
// work-order row (source type "WO") or by hand ("UA"); one row per executive
// item with the value found, its flags, who is to handle a problem and the
// row's attachments. A bill of kind "ED" whose rows are later taken up by
// disposal docs (row status 2 and 3). Comments and reviews by other users
// hang on the doc.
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
#include "dao/pg/archives/exectiveTemplate.h"
#include "dao/pg/core/filter.h"
#include "dao/pg/core/person.h"
#include "dao/pg/archives/riskLevel.h"
#include "dao/pg/archives/sceneItem.h"
#include "dao/pg/core/voucherFile.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pqxx {
class transaction_base;
}

namespace pg {

struct ExecuteDocRow {
    int32_t id = 0;
    int32_t hid = 0;
    int32_t rownumber = 0;
    ExectiveItem eid;  // only its id is stored and read back
    int16_t allowdelrow = 0;
    std::string exectivevalue;
    std::string exectivevaluedisp;
    std::vector<VoucherFile> files;
    std::string description;
    std::string eiddescription;
    int16_t ischeckerror = 0;
    std::string errorvalue;
    std::string errorvaluedisp;
    int16_t isrequirefile = 0;
    int16_t isonsitephoto = 0;
    int16_t iserr = 0;
    int16_t isrectify = 0;
    int16_t ishandle = 0;
    Person handleperson;
    std::string handlestarttime;
    std::string handleendtime;
    int16_t status = 0;  // 0 free, 1 confirmed, 2 under disposal, 3 disposal completed
    int16_t isfromeit = 0;
    int16_t isfinish = 0;  // derived on writes: put right on site, or taken up by a disposal doc
    int32_t ddid = 0;
    std::string ddnumber;
    RiskLevel risklevel;
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp confirmdate;
    Person confirmuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // The disposal steps, run on the disposal doc's own transaction as its
    // last statements. Of the record they use id and hid; Dispose also ts,
    // isfinish, ddid and ddnumber; CancelDispose writes isfinish, ddid and
    // ddnumber as passed. Each answers 0, 11300 (no row in the expected
    // state) or 90902.
    pub::ResStatus Dispose(pqxx::transaction_base& tx, std::string& err) const;        // 1 to 2
    pub::ResStatus CancelDispose(pqxx::transaction_base& tx, std::string& err) const;  // 2 to 1
    pub::ResStatus Complete(pqxx::transaction_base& tx, std::string& err) const;       // 2 to 3
    pub::ResStatus CancelComplete(pqxx::transaction_base& tx, std::string& err) const; // 3 to 2
};
BOOST_DESCRIBE_STRUCT(ExecuteDocRow, (),
                      (id, hid, rownumber, eid, allowdelrow, exectivevalue, exectivevaluedisp, files, description,
                       eiddescription, ischeckerror, errorvalue, errorvaluedisp, isrequirefile, isonsitephoto, iserr,
                       isrectify, ishandle, handleperson, handlestarttime, handleendtime, status, isfromeit, isfinish,
                       ddid, ddnumber, risklevel, createdate, createuser, confirmdate, confirmuser, modifydate,
                       modifyuser, ts, dr))

struct ExecuteDoc {
    int32_t id = 0;
    std::string billnumber;
    std::string billdate;
    // Linked records: only their ids are stored (of the template, the header
    // alone is read); the docs of a list share one copy of each.
    codec::Shared<SimpDept> department;
    std::string description;
    int16_t status = 0;  // 0 free, 1 confirmed
    std::string sourcetype;  // "WO" from a work-order row, "UA" by hand
    std::string sourcebillnumber;
    int32_t sourcehid = 0;
    int32_t sourcerownumber = 0;
    int32_t sourcebid = 0;          // the work-order row; 0 for a doc made by hand
    codec::Timestamp sourcerowts;   // that row's ts as the client read it; never stored
    std::string starttime;
    std::string endtime;
    codec::Shared<SceneItem> sceneitem;
    Person execperson;
    codec::Shared<ExectiveTemplate> eit;
    int16_t allowaddrow = 0;
    int16_t allowdelrow = 0;
    std::optional<std::vector<ExecuteDocRow>> body;  // null in a list entry
    int32_t errnumber = 0;         // the review page only
    int16_t reviewednumber = 0;    // the review page only
    int32_t reviewedseconds = 0;   // the review page only
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp confirmdate;
    Person confirmuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Draws an "ED" number and stores the doc free with its rows and their
    // attachments (creator = createuser.id); a doc made from a work-order row
    // takes that row as the last statement of its transaction. Sets id and
    // billnumber.
    pub::ResStatus Add(std::string& err);
    // By its creator, while free: the header and the posted rows and attachments.
    pub::ResStatus Edit(std::string& err);
    // The bill read, then the doc with its stored rows and their attachments
    // deleted; the work-order row given back.
    pub::ResStatus Delete(int32_t userId, std::string& err);
    // Doc and rows confirmed; the work-order row completed.
    pub::ResStatus Confirm(int32_t userId, std::string& err);
    // By the confirmer, while no row is under disposal; the work-order row
    // steps back.
    pub::ResStatus CancelConfirm(int32_t userId, std::string& err);
    // 10002 when the header is not live; else body replaced by the stored
    // live rows (an empty list when there are none). The header stays as posted.
    pub::ResStatus GetDetailByHID(std::string& err);
    pub::ResStatus FillBody(std::string& err);
    // The header's links: department, scene item, executor, template header,
    // creator, confirmer, modifier (each only when its id is above 0).
    pub::ResStatus FillHead(std::string& err);
};
BOOST_DESCRIBE_STRUCT(ExecuteDoc, (),
                      (id, billnumber, billdate, department, description, status, sourcetype, sourcebillnumber,
                       sourcehid, sourcerownumber, sourcebid, sourcerowts, starttime, endtime, sceneitem, execperson,
                       eit, allowaddrow, allowdelrow, body, errnumber, reviewednumber, reviewedseconds, createdate,
                       createuser, confirmdate, confirmuser, modifydate, modifyuser, ts, dr))

// The live attachments of one execute-doc row (an empty list when none).
std::pair<std::vector<VoucherFile>, pub::ResStatus> GetEDRFiles(int32_t rowId, std::string& err);

// ---- comments and reviews ---------------------------------------------------------

struct ExecuteDocComment {
    int32_t id = 0;
    int32_t hid = 0;
    int32_t bid = 0;
    int32_t rownumber = 0;
    std::string billnumber;
    Person sendto;
    int16_t isread = 0;
    std::string readtime;
    std::string content;
    std::string sendtime;  // the server's minute when stored, YYYYMMDDHHmm
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Stores the comment unread, sent now, from createuser.id; sets id.
    pub::ResStatus Add(std::string& err);
};
BOOST_DESCRIBE_STRUCT(ExecuteDocComment, (),
                      (id, hid, bid, rownumber, billnumber, sendto, isread, readtime, content, sendtime, createdate,
                       createuser, modifydate, modifyuser, ts, dr))

struct ExecuteDocReview {
    int32_t id = 0;
    int32_t hid = 0;
    std::string billnumber;
    std::string starttime;  // as the client sends them
    std::string endtime;
    int32_t consumeseconds = 0;
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Stores the review as sent, by createuser.id; sets id.
    pub::ResStatus Add(std::string& err);
};
BOOST_DESCRIBE_STRUCT(ExecuteDocReview, (),
                      (id, hid, billnumber, starttime, endtime, consumeseconds, createdate, createuser, ts, dr))

struct CommentsParams {
    int32_t hid = 0;
    std::vector<ExecuteDocComment> comments;
    // The doc's live comments, each with recipient and sender.
    pub::ResStatus Get(std::string& err);
};
BOOST_DESCRIBE_STRUCT(CommentsParams, (), (hid, comments))

struct ReviewsParams {
    int32_t hid = 0;
    std::vector<ExecuteDocReview> reviews;
    // The doc's live reviews, each with its reviewer.
    pub::ResStatus Get(std::string& err);
};
BOOST_DESCRIBE_STRUCT(ReviewsParams, (), (hid, reviews))

// ---- lists ------------------------------------------------------------------------

// One confirmed execute-doc row that still needs handling, with what a
// disposal doc copies from its header.
struct ReferExecuteDoc {
    int32_t id = 0;
    int32_t hid = 0;
    int32_t rownumber = 0;
    ExectiveItem eid;
    std::string exectivevalue;
    std::string exectivevaluedisp;
    std::string description;
    std::vector<VoucherFile> edfiles;
    int16_t ishandle = 0;
    Person handleperson;
    std::string handlestarttime;
    std::string handleendtime;
    int16_t status = 0;
    RiskLevel risklevel;
    int16_t dr = 0;
    codec::Timestamp ts;
    int16_t isfinish = 0;
    std::string billnumber;
    std::string billdate;
    SimpDept department;
    SceneItem sceneitem;
    Person execperson;
};
BOOST_DESCRIBE_STRUCT(ReferExecuteDoc, (),
                      (id, hid, rownumber, eid, exectivevalue, exectivevaluedisp, description, edfiles, ishandle,
                       handleperson, handlestarttime, handleendtime, status, risklevel, dr, ts, isfinish, billnumber,
                       billdate, department, sceneitem, execperson))

struct ExecuteDocListPaging {
    std::vector<ExecuteDoc> eds;
    int32_t count = 0;
    int32_t page = 0;
    int32_t perpage = 0;
};
BOOST_DESCRIBE_STRUCT(ExecuteDocListPaging, (), (eds, count, page, perpage))

// The live headers under the client's condition, each with its links, no
// rows: 90903 refused condition, 90904, 90905, 90902; a failing fill ends
// the list with the headers before it.
std::pair<std::optional<std::vector<ExecuteDoc>>, pub::ResStatus> GetEDList(std::string_view querystring,
                                                                           std::string& err);
// The rows a disposal doc can be made from under the client's condition.
std::pair<std::optional<std::vector<ReferExecuteDoc>>, pub::ResStatus> GetReferEDs(std::string_view querystring,
                                                                                  std::string& err);
// The same under a condition the service built itself.
std::pair<std::optional<std::vector<ReferExecuteDoc>>, pub::ResStatus> GetReferEDs(const Condition& cond,
                                                                                  std::string& err);
// One page of live headers by id, with the problem rows and the user's
// reviews counted per doc.
std::pair<ExecuteDocListPaging, pub::ResStatus> GetEDRReviewListPaging(const PagingQueryParams& req, int32_t userId,
                                                                       std::string& err);

// The indexes behind the execute-doc lists and reads (created when missing, at start).
std::string EnsureExecuteDocIndexes();

}  // namespace pg

// The codec and row reader of these records, each compiled once: the rows'
// in executeDoc.cpp, the doc's and the lists' in executeDoc_lists.cpp, the
// comments' and reviews' in executeDoc_comments.cpp.
extern template struct codec::Record<pg::ExecuteDocRow>;
extern template struct pg::RowReader<pg::ExecuteDocRow>;
extern template struct codec::Record<pg::ExecuteDoc>;
extern template struct codec::Record<pg::ReferExecuteDoc>;
extern template struct codec::Record<pg::ExecuteDocListPaging>;
extern template struct pg::RowReader<pg::ExecuteDoc>;
extern template struct pg::RowReader<pg::ReferExecuteDoc>;
extern template struct codec::Record<pg::ExecuteDocComment>;
extern template struct codec::Record<pg::ExecuteDocReview>;
extern template struct codec::Record<pg::CommentsParams>;
extern template struct codec::Record<pg::ReviewsParams>;
extern template struct pg::RowReader<pg::ExecuteDocComment>;
extern template struct pg::RowReader<pg::ExecuteDocReview>;
