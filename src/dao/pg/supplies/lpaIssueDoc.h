#pragma once
// Issue vouchers: labour-protection articles handed out. A header (issuing
// department, bill date, period key and its dates, header attachments) and
// one row per recipient and article (the recipient's post and department
// names as they were at issue time, quantity, row attachments); a bill of
// kind "LD", made by hand ("UA") or by the issue wizard ("WA") from the
// posts' confirmed quotas.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao/pg/core/rows.h"
#include "dao/pg/org/department.h"
#include "dao/pg/supplies/laborProtection.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/voucherFile.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct LpaIssueDocRow {
    int32_t id = 0;
    int32_t hid = 0;
    int32_t rownumber = 0;
    Person recipient;      // only its id is stored
    std::string opname;    // the recipient's post at issue time
    std::string deptname;  // the recipient's department at issue time
    std::string lpcode;    // the article's, filled by the detail read
    LaborProtection lp;    // only its id is stored
    std::string lpmodel;
    std::string lpunit;
    double quantity = 0;
    std::string description;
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
BOOST_DESCRIBE_STRUCT(LpaIssueDocRow, (),
                      (id, hid, rownumber, recipient, opname, deptname, lpcode, lp, lpmodel, lpunit, quantity,
                       description, status, files, createdate, createuser, confirmdate, confirmuser, modifydate,
                       modifyuser, ts, dr))

struct LpaIssueDoc {
    int32_t id = 0;
    std::string billnumber;
    std::string billdate;  // YYYYMMDD
    SimpDept department;   // the issuing department; only its id is stored
    std::string description;
    std::string period;  // period key, exact text
    std::string startdate;
    std::string enddate;
    std::vector<VoucherFile> hfiles;
    std::optional<std::vector<LpaIssueDocRow>> body;  // null in a list entry
    std::string sourcetype;                           // "UA" by hand, "WA" by the wizard; stored as posted
    int16_t status = 0;                               // 0 free, 1 confirmed
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp confirmdate;
    Person confirmuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Draws an "LD" number and stores the voucher free with its rows and
    // attachments (creator = createuser.id); sets id, billnumber and status.
    pub::ResStatus Add(std::string& err);
    // By its creator, while free: the header and the posted rows and attachments.
    pub::ResStatus Edit(std::string& err);
    // The bill read, then header, posted header files and every stored row deleted.
    pub::ResStatus Delete(int32_t userId, std::string& err);
    pub::ResStatus Confirm(int32_t userId, std::string& err);
    pub::ResStatus CancelConfirm(int32_t userId, std::string& err);
    // 10002 when the header is not live; else the stored live rows appended to
    // body (the header stays as posted).
    pub::ResStatus GetDetailByHID(std::string& err);
    pub::ResStatus FillBody(std::string& err);
    // The list entry's department, persons and header attachments.
    pub::ResStatus FillHead(std::string& err);
};
BOOST_DESCRIBE_STRUCT(LpaIssueDoc, (),
                      (id, billnumber, billdate, department, description, period, startdate, enddate, hfiles, body,
                       sourcetype, status, createdate, createuser, confirmdate, confirmuser, modifydate, modifyuser,
                       ts, dr))

// The live attachments of one voucher row (an empty list when none).
std::pair<std::vector<VoucherFile>, pub::ResStatus> GetLIDRFiles(int32_t rowId, std::string& err);
// The live header attachments of one voucher (an empty list when none).
std::pair<std::vector<VoucherFile>, pub::ResStatus> GetLDHFiles(int32_t hid, std::string& err);

// The live headers under the client's condition (no rows; each with its
// links and header attachments): 90903 refused condition, 90904, 90905,
// 90902; a failing fill ends the list with the headers before it.
std::pair<std::optional<std::vector<LpaIssueDoc>>, pub::ResStatus> GetLDList(std::string_view querystring,
                                                                             std::string& err);

// One line per live row of a live voucher.
struct LpaIssueDocReport {
    int32_t hid = 0;
    int32_t bid = 0;
    int32_t rownumber = 0;
    int32_t recipientid = 0;
    std::string recipientcode;
    std::string recipientname;
    std::string recipientopname;
    std::string recipientdeptname;
    int32_t lpid = 0;
    std::string lpcode;
    std::string lpname;
    std::string lpmodel;
    std::string lpunit;
    double quantity = 0;
    std::string bdescription;
    int16_t bstatus = 0;
    std::string billnumber;
    std::string billdate;
    int32_t issuedeptid = 0;
    std::string issuedeptcode;
    std::string issuedeptname;
    std::string hdescription;
    std::string period;
    std::string startdate;
    std::string enddate;
    std::string sourcetype;
    int16_t hstatus = 0;
    int32_t createuserid = 0;
    std::string createusercode;
    std::string createusername;
};
BOOST_DESCRIBE_STRUCT(LpaIssueDocReport, (),
                      (hid, bid, rownumber, recipientid, recipientcode, recipientname, recipientopname,
                       recipientdeptname, lpid, lpcode, lpname, lpmodel, lpunit, quantity, bdescription, bstatus,
                       billnumber, billdate, issuedeptid, issuedeptcode, issuedeptname, hdescription, period,
                       startdate, enddate, sourcetype, hstatus, createuserid, createusercode, createusername))

std::pair<std::optional<std::vector<LpaIssueDocReport>>, pub::ResStatus> GetLpaIssueDocReport(
    std::string_view querystring, std::string& err);

// The issue wizard: vouchers made from the confirmed quotas of the
// recipients' posts for one period key.
struct LpaIssueDocWizardParams {
    std::string billdate;
    SimpDept department;
    std::string description;
    std::string period;
    std::string startdate;
    std::string enddate;
    Person createuser;           // set from the session
    int16_t generationtype = 0;  // 0 one voucher for all, else one per recipient
};
BOOST_DESCRIBE_STRUCT(LpaIssueDocWizardParams, (),
                      (billdate, department, description, period, startdate, enddate, createuser, generationtype))

struct LpaIssueDocWizard {
    LpaIssueDocWizardParams params;
    std::vector<Person> recipients;           // post, names and department as the client posts them
    std::vector<std::string> vouchernumbers;  // the numbers saved by this call, in order

    // Merged or one per recipient by params.generationtype; each voucher is
    // saved by the voucher add in a transaction of its own.
    pub::ResStatus Generate(std::string& err);
    // All recipients' quota rows in one voucher: saved whole or not at all.
    pub::ResStatus GenerateMerage(std::string& err);
    // One voucher per recipient, in order, until the first failure.
    pub::ResStatus GenerateAlone(std::string& err);
};
BOOST_DESCRIBE_STRUCT(LpaIssueDocWizard, (), (params, recipients, vouchernumbers))

}  // namespace pg

// The codec and row reader of these records, compiled once in lpaIssueDoc.cpp.
extern template struct codec::Record<pg::LpaIssueDocRow>;
extern template struct codec::Record<pg::LpaIssueDoc>;
extern template struct codec::Record<pg::LpaIssueDocReport>;
extern template struct codec::Record<pg::LpaIssueDocWizardParams>;
extern template struct codec::Record<pg::LpaIssueDocWizard>;
extern template struct pg::RowReader<pg::LpaIssueDocRow>;
extern template struct pg::RowReader<pg::LpaIssueDoc>;
extern template struct pg::RowReader<pg::LpaIssueDocReport>;
