/*
 * Stores issue vouchers ("LD" bills) of labour-protection articles, lists them and reports on
 * their rows, and generates them from post quotas. LDBill carries the tables, statements, value
 * tuples, link checks and log texts that the generic bill functions of bill_impl.h run, and each
 * LpaIssueDoc method forwards to one of them. The list and the report both pass a client query
 * string to RunFilteredList. The list then fills each header's department, people and files. The
 * wizard reads the confirmed quota of each recipient's post for a period and turns its rows into
 * voucher rows. It builds either one merged voucher or one voucher per recipient, adds each
 * through Add and collects the bill numbers.
 */
#include "dao/pg/supplies/lpaIssueDoc.h"

#include "dao/pg/core/bill_impl.h"
#include "dao/pg/core/filter_run.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/supplies/lpaQuota.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// The dotted aliases place the recipient and article ids in the row's nested recipient and lp
// members, the same way the list places "department.id".
#define LD_ROW_COLUMNS                                                                                     \
    "id, hid, rownumber, recipient_id as \"recipient.id\", opname, deptname, lp_id as \"lp.id\", quantity, " \
    "description, status, " QV_BILL_STAMPS

struct LDBill {
    using Record = LpaIssueDoc;
    using Row = LpaIssueDocRow;
    static constexpr const char* numberType = "LD";
    static constexpr BillSql sql = QV_BILL_SQL("ld", "lpaissuedoc_h", "lpaissuedoc_b", LD_ROW_COLUMNS);
    // Status is written as the literal 0, so every new voucher starts free whatever status the
    // record holds.
    static constexpr Stmt add{"ld.add",
                              "insert into lpaissuedoc_h(billnumber, billdate, dept_id, description, period, "
                              "startdate, enddate, sourcetype, status, createuserid) "
                              "values($1,$2,$3,$4,$5,$6,$7,$8,0,$9) returning id"};
    // Billnumber and createuserid are not in the set list, so an edit never changes them. The
    // guard lets only a free, live header that is unchanged since it was read be updated.
    static constexpr Stmt edit{"ld.edit",
                               "update lpaissuedoc_h set billdate=$1, dept_id=$2, description=$3, period=$4, "
                               "startdate=$5, enddate=$6, sourcetype=$7, modifyuserid=$8, "
                               "modify_time=current_timestamp, ts=current_timestamp "
                               "where id=$9 and ts=$10 and dr=0 and status=0"};
    // These are the columns that add and edit share. In add they bind $2..$8, after the
    // billnumber, with the creator as $9. In edit they bind $1..$7, with the modifier as $8 and
    // the id and ts as $9 and $10.
    static auto HeadValues(const Record& r) {
        return std::make_tuple(r.billdate, r.department.id, r.description, r.period, r.startdate, r.enddate,
                               r.sourcetype);
    }
    static constexpr Stmt rowAdd{"ld.rowadd",
                                 "insert into lpaissuedoc_b(hid, rownumber, recipient_id, opname, deptname, lp_id, "
                                 "quantity, description, status, createuserid) "
                                 "values($1,$2,$3,$4,$5,$6,$7,$8,0,$9) returning id"};
    // A posted dr is written through $8, so dr 1 removes a row with this same statement. The hid
    // guard keeps a row id from another voucher from matching.
    static constexpr Stmt rowEdit{"ld.rowedit",
                                  "update lpaissuedoc_b set rownumber=$1, recipient_id=$2, opname=$3, deptname=$4, "
                                  "lp_id=$5, quantity=$6, description=$7, dr=$8, modifyuserid=$9, "
                                  "modify_time=current_timestamp, ts=current_timestamp "
                                  "where id=$10 and hid=$11 and ts=$12 and status=0 and dr=0"};
    // Binds $2..$8 of rowAdd, after the hid, and $1..$7 of rowEdit, before dr.
    static auto RowValues(const Row& w) {
        return std::make_tuple(w.rownumber, w.recipient.id, w.opname, w.deptname, w.lp.id, w.quantity,
                               w.description);
    }
    static constexpr FileTable files = FileTable::LpaIssueDoc;
    static std::vector<VoucherFile>& HeadFiles(Record& r) { return r.hfiles; }
    static std::vector<VoucherFile>& RowFiles(Row& w) { return w.files; }
    static constexpr pub::ResStatus cancelRowsAbove1 = pub::StatusEDBodyNoConfirm;

    // The issuing department, every recipient and every article: 0 or stored.
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& r, std::string& err) {
        // Each check returns its status at once, so a bad department stops the recipient and
        // article checks from running.
        if (pub::ResStatus st = CheckLink(tx, kDeptLink, r.department.id, err); st != pub::StatusOK) return st;
        std::vector<int32_t> recipients, articles;
        // r.body is dereferenced unchecked, so it must hold a value here. Ids are collected in row
        // order, with duplicates kept.
        for (const auto& w : *r.body) {
            recipients.push_back(w.recipient.id);
            articles.push_back(w.lp.id);
        }
        // All recipients are checked before any article.
        if (pub::ResStatus st = CheckLinkEach(tx, kUserLink, recipients, err); st != pub::StatusOK) return st;
        return CheckLinkEach(tx, kArticleLink, articles, err);
    }
    // Recipient, article (deleted ones too) with its code, model and unit
    // copied.
    static pub::ResStatus FillRowLinks(Row& w, PersonMemo& persons, std::string& err) {
        if (pub::ResStatus st = persons.Fill(w.recipient, err); Failed(st, err)) return st;
        // The article is read only for an id above 0. With id 0, lp keeps whatever it held, and
        // that is what the three copies below take.
        if (w.lp.id > 0)
            if (pub::ResStatus st = w.lp.GetInfoByID(err); Failed(st, err)) return st;
        // The row's own lpcode, lpmodel and lpunit fields carry the article's values once the lp
        // member has been filled.
        w.lpcode = w.lp.code;
        w.lpmodel = w.lp.model;
        w.lpunit = w.lp.unit;
        return pub::StatusOK;
    }

    static constexpr BillTexts texts{
        .addBegin = "LpaIssueDoc.Add db.Begin failed:",
        .addHeader = "LpaIssueDoc.Add tx.QeuryRow(headSql) failed:",
        .addHeadFile = "LpaIssueDoc.Add headFileStmt.QueryRow failed:",
        .addRow = "LpaIssueDoc.Add bodyStmt.QueryRow failed:",
        .addRowFile = "LpaIssueDoc.Add fileStmt.QueryRow failed:",
        .addCommit = "LpaIssueDoc.Add tx.Commit failed:",
        .editState = "LpaIssueDoc.Edit db.QueryRow(createuserid) failed:",
        .editBegin = "LpaIssueDoc.Edit db.Begin() failed:",
        .editHeader = "LpaIssueDoc.Edit tx.Exec(tritHeadSql) failed:",
        .editHeadFileUpdate = "LpaIssueDoc.Edit old row updateHFileStmt.Exec() failed:",
        .editHeadFileInsert = "LpaIssueDoc.Edit old row addHFileStmt.QueryRow failed:",
        .editRowInsert = "LpaIssueDoc.Edit addRowStmt.QueryRow() failed:",
        .editNewRowFile = "LpaIssueDoc.Edit new row addFileStmt.QueryRow failed:",
        .editRowUpdate = "LpaIssueDoc.Edit updateRowStmt.Exec() failed:",
        .editRowFileInsert = "LpaIssueDoc.Edit old row addFileStmt.QueryRow failed:",
        .editRowFileUpdate = "LpaIssueDoc.Edit old row updateFileRes.Exec() failed:",
        .editCommit = "LpaIssueDoc.Edit tx.Commit failed:",
        .billState = "LpaIssueDoc.GetBillState db.QueryRow failed:",
        .deleteBegin = "LpaIssueDoc.Delete db.Begin failed:",
        .deleteHeader = "LpaIssueDoc.Delete tx.Exec(delHeadSql) failed:",
        .deleteHeadFile = "LpaIssueDoc.Delete delHFileStmt.Exec() failed:",
        .deleteRow = "LpaIssueDoc.Delete delRowStmt.Exec() failed:",
        .deleteRowFile = "LpaIssueDoc.Delete delFileStmt.Exec() failed:",
        .deleteCommit = "LpaIssueDoc.Delete tx.Commit failed:",
        .confirmBegin = "LpaIssueDoc.Confirm db.Begin failed:",
        .confirmHeader = "LpaIssueDoc.Confirm tx.Exec(confirmHeadSql) failed:",
        .confirmRow = "LpaIssueDoc.Confirm rowStmt.Exec failed:",
        .confirmCommit = "LpaIssueDoc.Confirm tx.Commit failed:",
        .cancelBegin = "LpaIssueDoc.CancelConfirm db.Begin failed",
        .cancelHeader = "LpaIssueDoc.LpaIssueDoc.CancelConfirm tx.Exec(confirmHeadSql) failed",
        .cancelRow = "LpaIssueDoc.CancelConfirm rowStmt.Exec failed",
        .cancelCommit = "LpaIssueDoc.CancelConfirm tx.Commit failed",
        .detailCount = "LpaIssueDoc.GetDetailByHID db.QueryRow(checkSql) failed:",
        .bodyQuery = "LpaIssueDoc.FillBody db.Query(bodySql) failed:",
        .bodyRow = "LpaIssueDoc.FillBody bodyRows.scan failed:",
        .rowFiles = "GetLIDRFiles db.query(attachsql) failed:",
        .links = "LpaIssueDoc linked record check failed:",
    };
};

#undef LD_ROW_COLUMNS

// Department, then creator, confirmer and modifier, then the header files.
pub::ResStatus FillHeadWith(LpaIssueDoc& r, PersonMemo& persons, std::string& err) {
    // A department id of 0 or below is left unfilled, without error.
    if (r.department.id > 0)
        if (pub::ResStatus st = r.department.GetSimpDeptInfoByID(err); Failed(st, err)) return st;
    if (pub::ResStatus st = bill::FillStamps(r, persons, err); Failed(st, err)) return st;
    // The header files replace hfiles even when the lookup fails, and the lookup's status becomes
    // this function's answer.
    auto [files, st] = GetLDHFiles(r.id, err);
    r.hfiles = std::move(files);
    return st;
}

}  // namespace

// Each member below only binds LDBill to the matching generic bill function.
pub::ResStatus LpaIssueDoc::Add(std::string& err) { return bill::Add<LDBill>(*this, err); }
pub::ResStatus LpaIssueDoc::Edit(std::string& err) { return bill::Edit<LDBill>(*this, err); }
pub::ResStatus LpaIssueDoc::Delete(int32_t userId, std::string& err) { return bill::Delete<LDBill>(*this, userId, err); }
pub::ResStatus LpaIssueDoc::Confirm(int32_t userId, std::string& err) {
    return bill::Confirm<LDBill>(*this, userId, err);
}
pub::ResStatus LpaIssueDoc::CancelConfirm(int32_t userId, std::string& err) {
    return bill::CancelConfirm<LDBill>(*this, userId, err);
}
pub::ResStatus LpaIssueDoc::GetDetailByHID(std::string& err) { return bill::GetDetailByHID<LDBill>(*this, err); }
pub::ResStatus LpaIssueDoc::FillBody(std::string& err) { return bill::FillBody<LDBill>(*this, err); }

// A single header gets its own PersonMemo, where the list shares one across all its headers.
pub::ResStatus LpaIssueDoc::FillHead(std::string& err) {
    err.clear();
    PersonMemo persons;
    return FillHeadWith(*this, persons, err);
}

// Row files and header files come from the same file table. Row files are selected with
// FilesOf::Row, and header files with FilesOf::HeaderOnly.
std::pair<std::vector<VoucherFile>, pub::ResStatus> GetLIDRFiles(int32_t rowId, std::string& err) {
    return VoucherFilesOf(FileTable::LpaIssueDoc, FilesOf::Row, rowId, err, LDBill::texts.rowFiles);
}

std::pair<std::vector<VoucherFile>, pub::ResStatus> GetLDHFiles(int32_t hid, std::string& err) {
    return VoucherFilesOf(FileTable::LpaIssueDoc, FilesOf::HeaderOnly, hid, err,
                          "GetLDHFiles db.query(attachsql) failed:");
}

// ---- list and report ---------------------------------------------------------

namespace {

// Count and data share this FROM, so the count agrees with the rows read. Only live headers show,
// and the left joins keep a header whose department or users are missing.
#define LD_LIST_FROM                                                                   \
    " from lpaissuedoc_h as h left join department on department.id = h.dept_id"      \
    " left join sysuser as createuser on createuser.id = h.createuserid"              \
    " left join sysuser as modifyuser on modifyuser.id = h.modifyuserid where (h.dr = 0)"

// The list's filterable columns. The dept_id and createuserid entries are the ids of linked
// records, of Object kind.
constexpr Field kLDListFields[] = {
    {"h.billdate", FieldKind::String}, {"h.billnumber", FieldKind::String},  {"h.dept_id", FieldKind::Object},
    {"h.status", FieldKind::Int},      {"h.createuserid", FieldKind::Object},
};

// The dotted aliases place the linked ids in nested members, which FillHeadWith later fills from
// those ids.
constexpr FilteredList kLDList{
    .operation = "GetLDList",
    .fields = kLDListFields,
    .countSql = "select count(h.id)" LD_LIST_FROM,
    .dataSql = "select h.id, h.billnumber, h.billdate, h.dept_id as \"department.id\", h.description, h.period, "
               "h.startdate, h.enddate, h.sourcetype, h.status, h.create_time as createdate, "
               "h.createuserid as \"createuser.id\", h.confirm_time as confirmdate, "
               "h.confirmuserid as \"confirmuser.id\", h.modify_time as modifydate, "
               "h.modifyuserid as \"modifyuser.id\", h.dr, h.ts" LD_LIST_FROM,
    .scanStep = "headRows.Next",
};

#undef LD_LIST_FROM

// Report filters can also name row and article columns (b.*, lp.*), which the header list cannot.
constexpr Field kLDRepFields[] = {
    {"h.billdate", FieldKind::String},     {"b.lp_id", FieldKind::Object},     {"lp.name", FieldKind::String},
    {"lp.model", FieldKind::String},       {"h.createuserid", FieldKind::Object}, {"h.description", FieldKind::String},
    {"b.recipient_id", FieldKind::Object}, {"h.status", FieldKind::Int},       {"b.opname", FieldKind::String},
    {"b.deptname", FieldKind::String},     {"h.dept_id", FieldKind::Object},
};

// A row whose header is missing or deleted never shows; a deleted user,
// article or department still lends its code and name, a missing one empty
// text.
#define LD_REP_FROM                                                                          \
    " from lpaissuedoc_b as b join lpaissuedoc_h as h on h.id = b.hid"                      \
    " left join laborprotection as lp on lp.id = b.lp_id"                                   \
    " left join sysuser as recipient on recipient.id = b.recipient_id"                      \
    " left join department as issuedept on issuedept.id = h.dept_id"                        \
    " left join sysuser as createuser on createuser.id = h.createuserid"                    \
    " where (b.dr = 0 and h.dr = 0)"

// Every shown value comes from the joins, with coalesce turning a missing link into empty text. So
// the report needs no fill step, unlike the list.
constexpr FilteredList kLDRep{
    .operation = "GetLpaIssueDocReport",
    .fields = kLDRepFields,
    .countSql = "select count(b.id)" LD_REP_FROM,
    .dataSql = "select b.hid, b.id as bid, b.rownumber, b.recipient_id as recipientid, "
               "coalesce(recipient.usercode, '') as recipientcode, "
               "coalesce(recipient.username, '') as recipientname, b.opname as recipientopname, "
               "b.deptname as recipientdeptname, b.lp_id as lpid, coalesce(lp.code, '') as lpcode, "
               "coalesce(lp.name, '') as lpname, coalesce(lp.model, '') as lpmodel, coalesce(lp.unit, '') as lpunit, "
               "b.quantity, b.description as bdescription, b.status as bstatus, h.billnumber, h.billdate, "
               "h.dept_id as issuedeptid, coalesce(issuedept.deptcode, '') as issuedeptcode, "
               "coalesce(issuedept.deptname, '') as issuedeptname, h.description as hdescription, h.period, "
               "h.startdate, h.enddate, h.sourcetype, h.status as hstatus, h.createuserid, "
               "coalesce(createuser.usercode, '') as createusercode, "
               "coalesce(createuser.username, '') as createusername" LD_REP_FROM,
    .scanStep = "rows.Scan",
};

#undef LD_REP_FROM

}  // namespace

std::pair<std::optional<std::vector<LpaIssueDoc>>, pub::ResStatus> GetLDList(std::string_view querystring,
                                                                             std::string& err) {
    err.clear();
    std::optional<std::vector<LpaIssueDoc>> list;
    // On a failed run, the list goes back as RunFilteredList left it. Past this point, *list is
    // taken to hold a value.
    if (pub::ResStatus st = RunFilteredList(kLDList, querystring, {}, list, err); st != pub::StatusOK)
        return {std::move(list), st};
    // One PersonMemo serves every header of the list.
    PersonMemo persons;
    auto [filled, st] =
        FillEach(std::move(*list), err, [&](LpaIssueDoc& r, std::string& e) { return FillHeadWith(r, persons, e); });
    return {std::move(filled), st};
}

std::pair<std::optional<std::vector<LpaIssueDocReport>>, pub::ResStatus> GetLpaIssueDocReport(
    std::string_view querystring, std::string& err) {
    err.clear();
    std::optional<std::vector<LpaIssueDocReport>> lines;
    // The report's status is RunFilteredList's own, with nothing filled afterwards.
    pub::ResStatus st = RunFilteredList(kLDRep, querystring, {}, lines, err);
    return {std::move(lines), st};
}

// ---- the issue wizard ----------------------------------------------------------

namespace {

// The confirmed quota of a post for a period key (at most one is live);
// prepared once per pooled connection, on first use.
constexpr Stmt kQuotaOf{"ld.quotaof",
                        "select id from lpaquota_h where op_id=$1 and period=$2 and status=1 and dr=0 "
                        "order by id limit 1"};

// A one-field record that lets LoadRow read the quota id column by name through its description.
struct QuotaID {
    int32_t id = 0;
};
BOOST_DESCRIBE_STRUCT(QuotaID, (), (id))

// The log texts of a failed lookup, or of one that finds no confirmed quota.
constexpr const char* kMergedLookup = "LpaIssueDocWizard.GenerateMerage stmt.QueryRow failed";
constexpr const char* kAloneLookup = "LpaIssueDocWizard.GenerateAlone stmt.QueryRow failed";

// A voucher header from the wizard's parameters, made by the wizard.
LpaIssueDoc WizardVoucher(const LpaIssueDocWizardParams& p, std::string description) {
    // Sourcetype "WA" and status 0 mark the voucher as made free by the wizard. The body is
    // emplaced empty so that quota rows can be pushed onto it and the link checks have rows to
    // read.
    LpaIssueDoc v;
    v.billdate = p.billdate;
    v.department = p.department;
    v.description = std::move(description);
    v.period = p.period;
    v.startdate = p.startdate;
    v.enddate = p.enddate;
    v.createuser = p.createuser;
    v.sourcetype = "WA";
    v.status = 0;
    v.body.emplace();
    return v;
}

// The live rows of the confirmed quota of the recipient's posted post for
// the period key, appended to the voucher as the recipient's rows numbered
// on from `rownumber` in steps of 10. No such quota: 90902.
pub::ResStatus AddQuotaRows(const LpaIssueDocWizardParams& p, const Person& recipient, const char* lookupText,
                            LpaIssueDoc& v, int32_t& rownumber, std::string& err) {
    QuotaID found;
    if (pub::ResStatus st = LoadRow(found, lookupText, err, kQuotaOf, recipient.op_id, p.period);
        st == pub::StatusResNoData) {
        // For example, recipient.op_id 7 with no confirmed quota logs "no confirmed quota of post
        // 7 for period " followed by the period.
        err = "no confirmed quota of post " + std::to_string(recipient.op_id) + " for period " + p.period;
        logger::Error(lookupText, {logger::Err(err)});
        return pub::StatusInternalError;
    } else if (st != pub::StatusOK) {
        return st;
    }
    LpaQuota quota;
    quota.id = found.id;
    // Failed can report a failure while st is StatusOK, so such a case is mapped to
    // StatusInternalError to make sure the caller sees a non-zero answer.
    if (pub::ResStatus st = quota.GetDetailByHID(err); Failed(st, err))
        return st == pub::StatusOK ? pub::StatusInternalError : st;
    // A quota with no body adds no rows and still answers 0.
    if (!quota.body) return pub::StatusOK;
    for (auto& q : *quota.body) {
        LpaIssueDocRow w;
        // The number is raised before it is assigned. In merged mode it runs on across recipients:
        // a first recipient with two quota rows gets 10 and 20, and the next recipient starts at
        // 30.
        rownumber += 10;
        w.rownumber = rownumber;
        w.recipient = recipient;
        w.opname = recipient.opname;
        w.deptname = recipient.deptname;
        // After the article is copied from the link, its id is set from the quota row's link
        // itself, so the voucher row names the quota's article.
        w.lp = q.lp.get();
        w.lp.id = q.lp.id;
        w.quantity = q.quantity;
        // Moving the description out is harmless, because the quota is local and is dropped on
        // return.
        w.description = std::move(q.description);
        w.status = 0;
        w.createuser = p.createuser;
        v.body->push_back(std::move(w));
    }
    return pub::StatusOK;
}

}  // namespace

pub::ResStatus LpaIssueDocWizard::Generate(std::string& err) {
    // Generationtype 0 builds one merged voucher. Any other value builds one voucher per
    // recipient.
    return params.generationtype == 0 ? GenerateMerage(err) : GenerateAlone(err);
}

pub::ResStatus LpaIssueDocWizard::GenerateMerage(std::string& err) {
    err.clear();
    // Cleared first, so vouchernumbers lists only the bills of this run.
    vouchernumbers.clear();
    LpaIssueDoc v = WizardVoucher(params, params.description);
    int32_t rownumber = 0;
    // The first recipient whose quota fails ends the run before Add, so no voucher is stored.
    for (const auto& recipient : recipients)
        if (pub::ResStatus st = AddQuotaRows(params, recipient, kMergedLookup, v, rownumber, err); st != pub::StatusOK)
            return st;
    if (pub::ResStatus st = v.Add(err); st != pub::StatusOK) return st;
    vouchernumbers.push_back(v.billnumber);
    return pub::StatusOK;
}

pub::ResStatus LpaIssueDocWizard::GenerateAlone(std::string& err) {
    err.clear();
    vouchernumbers.clear();
    for (const auto& recipient : recipients) {
        // The description is prefixed with the recipient's name: name "A" and description "spring"
        // give "A_spring".
        LpaIssueDoc v = WizardVoucher(params, recipient.name + "_" + params.description);
        // Row numbers restart for each voucher, so each one's first row is 10.
        int32_t rownumber = 0;
        if (pub::ResStatus st = AddQuotaRows(params, recipient, kAloneLookup, v, rownumber, err); st != pub::StatusOK)
            return st;
        // Each voucher is added as soon as it is built. A failure on a later recipient leaves the
        // earlier vouchers stored and their numbers in vouchernumbers.
        if (pub::ResStatus st = v.Add(err); st != pub::StatusOK) return st;
        vouchernumbers.push_back(v.billnumber);
    }
    return pub::StatusOK;
}

}  // namespace pg

// The codec and row reader of the records of lpaIssueDoc.h.
template struct codec::Record<pg::LpaIssueDocRow>;
template struct codec::Record<pg::LpaIssueDoc>;
template struct codec::Record<pg::LpaIssueDocReport>;
template struct codec::Record<pg::LpaIssueDocWizardParams>;
template struct codec::Record<pg::LpaIssueDocWizard>;
template struct pg::RowReader<pg::LpaIssueDocRow>;
template struct pg::RowReader<pg::LpaIssueDoc>;
template struct pg::RowReader<pg::LpaIssueDocReport>;
