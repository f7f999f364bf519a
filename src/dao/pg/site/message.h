#pragma once
// Messages: the comments that reviewers leave on execute-doc rows for one
// user, unread and read, and the user's to-do list of execute-doc rows to
// handle. Every read works for one user, named by the service (the session's
// user), never by the request. The to-do list of work-order rows is
// GetUserWORefs of workOrder.h.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao/pg/core/rows.h"
#include "dao/pg/site/executeDoc.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/voucherFile.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

// One comment as the messages screen shows it, with the execute-doc row it
// is about.
struct CommentMessage {
    int32_t id = 0;
    int32_t hid = 0;
    int32_t bid = 0;
    int32_t rownumber = 0;     // as the comment stored it
    std::string billnumber;    // as the comment stored it
    int32_t siid = 0;          // the doc's scene item
    std::string sicode;
    std::string siname;
    int32_t eidid = 0;         // the row's executive item
    std::string eidcode;
    std::string eidname;
    std::string exectivevaluedisp;
    std::vector<VoucherFile> edfiles;  // the row's live attachments
    Person sendto;
    int16_t isread = 0;
    std::string readtime;  // YYYYMMDDHHmm, empty while unread
    std::string content;
    std::string sendtime;  // YYYYMMDDHHmm
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp modifydate;  // not read by the lists
    Person modifyuser;            // on Read: the reader
    codec::Timestamp ts;
    int16_t dr = 0;

    // Marks the comment read by modifyuser.id, guarded by id and ts: 0,
    // 11500 when the stored recipient is someone else (nothing written),
    // 10001 when it was read already, deleted or changed since, 90902. The
    // record stays as posted.
    pub::ResStatus Read(std::string& err) const;
};
BOOST_DESCRIBE_STRUCT(CommentMessage, (),
                      (id, hid, bid, rownumber, billnumber, siid, sicode, siname, eidid, eidcode, eidname,
                       exectivevaluedisp, edfiles, sendto, isread, readtime, content, sendtime, createdate, createuser,
                       modifydate, modifyuser, ts, dr))

// The user's unread comments on live rows, newest first, every one of them
// (no record cap), each with recipient, sender and the row's files: 0, 90904
// none, 90902, or a fill's status with the messages before it.
std::pair<std::optional<std::vector<CommentMessage>>, pub::ResStatus> GetUserUnReadComments(int32_t userId,
                                                                                           std::string& err);
// The user's read comments on live rows under the client's condition, newest
// first: as above, besides 90903 (condition refused, nothing read) and 90905
// (more than max_record, nothing read).
std::pair<std::optional<std::vector<CommentMessage>>, pub::ResStatus> GetUserReadComments(int32_t userId,
                                                                                         std::string_view querystring,
                                                                                         std::string& err);
// GetReferEDs restricted to the rows whose handling person is `userId`.
std::pair<std::optional<std::vector<ReferExecuteDoc>>, pub::ResStatus> GetUserEDRefs(int32_t userId, std::string& err);

// Indexes of the message lists, made at start when missing.
std::string EnsureMessageIndexes();

}  // namespace pg

// The codec and row reader of these records, compiled once in message.cpp.
extern template struct codec::Record<pg::CommentMessage>;
extern template struct pg::RowReader<pg::CommentMessage>;
