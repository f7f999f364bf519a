/*
 * Builds three flat reports: work-order rows, execute-doc rows, and the error rows of execute docs
 * with their disposal docs. Each report is a FilteredList of one count and one data statement over
 * a row table, left-joined to its header, its scene item, users, departments, templates and the
 * scene item's ten user-defined records. FilteredRows checks the client's query string against the
 * list's Field array and runs both statements, so every name in a Field array must resolve in that
 * list's count statement as well. Columns read through a left join are coalesced, so a missing
 * record yields 0 or an empty text. Only the disposal report reads more after its rows: FillFiles
 * runs once per line.
 */
#include "dao/pg/site/report.h"

#include "dao/pg/core/checks.h"
#include "dao/pg/core/filter_run.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// The ten custom fields of the scene item `si`: compared with the id of a
// user-defined archive record.
#define QV_SI_UDF_FIELDS                                                                                        \
    {"si.udf1", FieldKind::Object}, {"si.udf2", FieldKind::Object}, {"si.udf3", FieldKind::Object},            \
        {"si.udf4", FieldKind::Object}, {"si.udf5", FieldKind::Object}, {"si.udf6", FieldKind::Object},        \
        {"si.udf7", FieldKind::Object}, {"si.udf8", FieldKind::Object}, {"si.udf9", FieldKind::Object},        \
        {"si.udf10", FieldKind::Object}

// Their records and the twenty texts of a line.
#define QV_UDF_JOIN(n) " left join userdefinedoc as u" #n " on u" #n ".id = si.udf" #n
// Each join gets its own alias u1 to u10 so that QV_UDF_TEXTS(n) can read the matching record.
// QV_UDF_JOIN(3), for example, expands to " left join userdefinedoc as u3 on u3.id = si.udf3".
#define QV_SI_UDF_JOINS                                                                                      \
    QV_UDF_JOIN(1) QV_UDF_JOIN(2) QV_UDF_JOIN(3) QV_UDF_JOIN(4) QV_UDF_JOIN(5) QV_UDF_JOIN(6) QV_UDF_JOIN(7) \
        QV_UDF_JOIN(8) QV_UDF_JOIN(9) QV_UDF_JOIN(10)
// QV_UDF_TEXTS(3) gives ", coalesce(u3.doccode, '') as udf3code, coalesce(u3.docname, '') as
// udf3name". These columns name u1 to u10, so a data statement that selects them must also append
// QV_SI_UDF_JOINS after its from clause. Each report below does so.
#define QV_UDF_TEXTS(n) \
    ", coalesce(u" #n ".doccode, '') as udf" #n "code, coalesce(u" #n ".docname, '') as udf" #n "name"
// Ten expansions of two columns each make the twenty texts. An empty or dangling udf id gives ''
// for both its code and its name.
#define QV_SI_UDF_COLUMNS                                                                                         \
    QV_UDF_TEXTS(1) QV_UDF_TEXTS(2) QV_UDF_TEXTS(3) QV_UDF_TEXTS(4) QV_UDF_TEXTS(5) QV_UDF_TEXTS(6) QV_UDF_TEXTS(7) \
        QV_UDF_TEXTS(8) QV_UDF_TEXTS(9) QV_UDF_TEXTS(10)

// A user's code and name under a joined alias, empty when it is missing.
#define QV_USER(alias, prefix) \
    ", coalesce(" alias ".usercode, '') as " prefix "code, coalesce(" alias ".username, '') as " prefix "name"
// The creation and confirmation stamps as the reports show them.
#define QV_STAMP(col) "coalesce(to_char(" col ", 'YYYY-MM-DD HH24:MI:SS'), '')"

// ---- work orders ------------------------------------------------------------------

constexpr Field kWORFields[] = {
    {"h.billdate", FieldKind::String},    {"h.billnumber", FieldKind::String}, {"h.dept_id", FieldKind::Object},
    {"b.ep_id", FieldKind::Object},       {"b.si_id", FieldKind::Object},      {"b.createuserid", FieldKind::Object},
    {"b.eit_id", FieldKind::Object},      QV_SI_UDF_FIELDS,
};

// The filter fields resolve against the header and the row's scene item.
#define QV_WOR_FROM                                                  \
    " from workorder_b as b left join workorder_h as h on h.id = b.hid" \
    " left join sceneitem as si on si.id = b.si_id"

// One line per work-order row that is not deleted. The count joins only the header and scene item,
// because kWORFields names only b, h and si. The data statement adds the users, departments and
// template, plus the execute doc linked by b.ev_id. A row with no linked execute doc, or one whose
// doc is missing, reports edhstatus 4 and empty ed texts.
constexpr FilteredList kWORep{
    .operation = "GetWorkOrderReport",
    .fields = kWORFields,
    .countSql = "select count(b.id)" QV_WOR_FROM " where (b.dr = 0)",
    .dataSql =
        "select b.id as wobid, b.hid as wohid, coalesce(h.billdate, '') as wobilldate, "
        "coalesce(h.billnumber, '') as wobillnumber, b.rownumber as worownumber, b.si_id as siid, "
        "coalesce(si.code, '') as sicode, coalesce(si.name, '') as siname, "
        "coalesce(si.respperson_id, 0) as resppersonid" QV_USER("resp", "respperson")
        ", coalesce(si.respdept_id, 0) as respdeptid, coalesce(respdept.deptcode, '') as respdeptcode, "
        "coalesce(respdept.deptname, '') as respdeptname, b.ep_id as planepid" QV_USER("ep", "planep")
        ", b.description as wordescription, b.eit_id as eitid, coalesce(eit.templatecode, '') as eitcode, "
        "coalesce(eit.templatename, '') as eitname, b.starttime as wostarttime, b.endtime as woendtime, "
        "b.status as worstatus, " QV_STAMP("b.create_time") " as wocreatedate, b.createuserid as wocreateuserid"
        QV_USER("cu", "wocreateuser") ", " QV_STAMP("b.confirm_time") " as woconfirmdate, "
        "b.confirmuserid as woconfirmuserid" QV_USER("cfu", "confirmuser")
        ", coalesce(h.dept_id, 0) as wodeptid, coalesce(dept.deptcode, '') as wodeptcode, "
        "coalesce(dept.deptname, '') as wodeptname, coalesce(h.description, '') as wodescription, "
        "coalesce(h.status, 0) as wostatus, coalesce(h.workdate, '') as woworkdate, b.ev_id as evhid, "
        "b.evnumber, coalesce(ed.createuserid, 0) as edcreateuserid" QV_USER("edu", "edcreateuser")
        ", coalesce(ed.billdate, '') as edbilldate, coalesce(ed.starttime, '') as edstarttime, "
        "coalesce(ed.endtime, '') as edendtime, coalesce(ed.status, 4) as edhstatus" QV_SI_UDF_COLUMNS
        QV_WOR_FROM
        " left join executedoc_h as ed on ed.id = b.ev_id"
        " left join sysuser as edu on edu.id = ed.createuserid"
        " left join sysuser as resp on resp.id = si.respperson_id"
        " left join department as respdept on respdept.id = si.respdept_id"
        " left join sysuser as ep on ep.id = b.ep_id"
        " left join sysuser as cu on cu.id = b.createuserid"
        " left join sysuser as cfu on cfu.id = b.confirmuserid"
        " left join exectivetemplate_h as eit on eit.id = b.eit_id"
        " left join department as dept on dept.id = h.dept_id" QV_SI_UDF_JOINS " where (b.dr = 0)",
    .scanStep = "woRep.Next() woRef.Scan",
};
#undef QV_WOR_FROM

// ---- execute docs and disposal ----------------------------------------------------

// The execute-doc header's own columns, its department, executor, item and
// risk level, shared by both reports (prefix: the disposal report's keys).
#define QV_ED_FROM                                                        \
    " from executedoc_b as b left join executedoc_h as h on h.id = b.hid" \
    " left join sceneitem as si on si.id = h.si_id"
// These joins bind the aliases dept, eid, rl, hp and ep that QV_ED_SI_EP, QV_ED_EID_RL and
// QV_ED_HANDLER read. Both execute-doc data statements append them after their from clause. The
// count statements leave them out, since no filter field names these aliases.
#define QV_ED_JOINS                                                      \
    " left join department as dept on dept.id = h.dept_id"               \
    " left join exectiveitem as eid on eid.id = b.eid_id"                \
    " left join risklevel as rl on rl.id = b.risklevel_id"               \
    " left join sysuser as hp on hp.id = b.hp_id"                         \
    " left join sysuser as ep on ep.id = h.ep_id"
// The scene item and executor come from the header (h.si_id, h.ep_id), not from the row.
// QV_USER("ep", "ep") adds epcode and epname.
#define QV_ED_SI_EP                                                                                          \
    ", coalesce(h.si_id, 0) as siid, coalesce(si.code, '') as sicode, coalesce(si.name, '') as siname, "     \
    "coalesce(si.class_id, 0) as siclassid, coalesce(h.ep_id, 0) as epid" QV_USER("ep", "ep")
// A row with no risk level, or one whose record is gone, shows rlid 0, an empty name and the
// colour 'white'.
#define QV_ED_EID_RL                                                                                         \
    ", b.eid_id as eidid, coalesce(eid.itemcode, '') as eidcode, coalesce(eid.itemname, '') as eidname, "    \
    "coalesce(b.risklevel_id, 0) as rlid, coalesce(rl.name, '') as rlname, coalesce(rl.color, 'white') as rlcolor"
// The handler and the handling window count only for a row to be followed up.
#define QV_ED_HANDLER(start, end)                                                                      \
    ", case when b.ishandle = 1 then b.hp_id else 0 end as hpid, "                                   \
    "case when b.ishandle = 1 then coalesce(hp.usercode, '') else '' end as hpcode, "                 \
    "case when b.ishandle = 1 then coalesce(hp.username, '') else '' end as hpname, "                 \
    "case when b.ishandle = 1 then coalesce(b.handlestarttime, '') else '' end as " start ", "         \
    "case when b.ishandle = 1 then coalesce(b.handleendtime, '') else '' end as " end

// The names the client's condition on the execute-doc report may use. All of them resolve in
// QV_ED_FROM alone, which is why the count of kEDRep can skip QV_ED_JOINS.
constexpr Field kEDRFields[] = {
    {"h.billdate", FieldKind::String},     {"h.billnumber", FieldKind::String}, {"h.dept_id", FieldKind::Object},
    {"h.ep_id", FieldKind::Object},        {"h.si_id", FieldKind::Object},      {"b.createuserid", FieldKind::Object},
    {"h.eit_id", FieldKind::Object},       {"b.eid_id", FieldKind::Object},     {"b.iserr", FieldKind::Int},
    {"b.isrectify", FieldKind::Int},       {"b.ishandle", FieldKind::Int},      {"b.isfinish", FieldKind::Int},
    QV_SI_UDF_FIELDS,
};

// One line per live execute-doc row. The header columns are coalesced because the left join can
// leave h missing. sourcehid is cast to text after coalescing, so a missing header gives "0". The
// handler and handling window are blanked unless the row's ishandle is 1. The creator and
// confirmer here are the row's own (b.createuserid, b.confirmuserid).
constexpr FilteredList kEDRep{
    .operation = "GetExecuteDocReport",
    .fields = kEDRFields,
    .countSql = "select count(b.id)" QV_ED_FROM " where (b.dr = 0)",
    .dataSql =
        "select b.id as bid, b.hid as hid, coalesce(h.billnumber, '') as billnumber, b.rownumber, "
        "coalesce(h.billdate, '') as billdate, coalesce(h.dept_id, 0) as hdeptid, "
        "coalesce(dept.deptcode, '') as hdeptcode, coalesce(dept.deptname, '') as hdeptname, "
        "coalesce(h.description, '') as hdescription, coalesce(h.status, 0) as hstatus, "
        "coalesce(h.sourcetype, '') as sourcetype, coalesce(h.source_hid, 0)::text as sourcehid, "
        "coalesce(h.sourcebillnumber, '') as sourcebillnumber, coalesce(h.sourcerownumber, 0) as sourcerownumber, "
        "coalesce(h.source_bid, 0) as sourcebid, coalesce(h.starttime, '') as hstarttime, "
        "coalesce(h.endtime, '') as hendtime" QV_ED_SI_EP
        ", coalesce(h.eit_id, 0) as eitid, coalesce(eit.templatecode, '') as eitcode, "
        "coalesce(eit.templatename, '') as eitname" QV_ED_EID_RL
        ", b.exectivevalue as \"exectiveValue\", b.exectivevaluedisp, b.description as bdescription, "
        "b.ischeckerror as \"isCheckError\", b.isrequirefile, b.isonsitephoto, b.iserr, b.isrectify, b.ishandle"
        QV_ED_HANDLER("handlestarttime", "handleendtime")
        ", b.status as bstatus, b.isfromeit, b.isfinish, b.dd_id as ddid, b.ddnumber, "
        QV_STAMP("b.create_time") " as createdate, b.createuserid" QV_USER("cu", "createuser")
        ", " QV_STAMP("b.confirm_time") " as confirmdate, b.confirmuserid" QV_USER("cfu", "confirmuser")
        QV_SI_UDF_COLUMNS QV_ED_FROM QV_ED_JOINS
        " left join sysuser as cu on cu.id = b.createuserid"
        " left join sysuser as cfu on cfu.id = b.confirmuserid"
        " left join exectivetemplate_h as eit on eit.id = h.eit_id" QV_SI_UDF_JOINS " where (b.dr = 0)",
    .scanStep = "edRep.Next() edRep.Scan",
};

// Unlike the execute-doc fields, these name dd columns (billnumber, billdate, createuserid,
// dp_id). The count must therefore join disposedoc too, which QV_DDR_FROM provides.
constexpr Field kDDRFields[] = {
    {"h.billdate", FieldKind::String},      {"h.billnumber", FieldKind::String}, {"dd.billnumber", FieldKind::String},
    {"dd.billdate", FieldKind::String},     {"h.dept_id", FieldKind::Object},    {"h.ep_id", FieldKind::Object},
    {"h.si_id", FieldKind::Object},         {"dd.createuserid", FieldKind::Object}, {"dd.dp_id", FieldKind::Object},
    {"b.eid_id", FieldKind::Object},        {"b.iserr", FieldKind::Int},         {"b.isrectify", FieldKind::Int},
    {"b.ishandle", FieldKind::Int},         {"b.isfinish", FieldKind::Int},      QV_SI_UDF_FIELDS,
};

// The disposal doc is joined through the row's dd_id. Both statements of kDDRep use this macro, so
// a condition on dd filters the count and the data alike.
#define QV_DDR_FROM QV_ED_FROM " left join disposedoc as dd on dd.id = b.dd_id"

// Only live rows with iserr = 1 are listed, whether or not they have a disposal doc. With no doc,
// the dd texts are empty and its ids 0. createuserid and confirmuserid here are the disposal
// doc's, unlike in kEDRep, where they are the row's.
constexpr FilteredList kDDRep{
    .operation = "GetDisposeDocReport",
    .fields = kDDRFields,
    .countSql = "select count(b.id)" QV_DDR_FROM " where (b.dr = 0 and b.iserr = 1)",
    .dataSql =
        "select b.id as edbid, b.hid as edhid, coalesce(h.billnumber, '') as edbillnumber, "
        "b.rownumber as edrownumber, coalesce(h.billdate, '') as edbilldate, coalesce(h.dept_id, 0) as edhdeptid, "
        "coalesce(dept.deptcode, '') as edhdeptcode, coalesce(dept.deptname, '') as edhdeptname" QV_ED_SI_EP
        QV_ED_EID_RL ", b.exectivevalue, b.exectivevaluedisp, b.description as edbdescription, b.iserr, "
        "b.isrectify, b.ishandle" QV_ED_HANDLER("edbstarttime", "edbendtime")
        ", b.isfinish, b.dd_id as ddid, coalesce(dd.billnumber, '') as ddbillnumber, "
        "coalesce(dd.billdate, '') as ddbilldate, coalesce(dd.dp_id, 0) as dddpid" QV_USER("dp", "dp")
        ", coalesce(dd.starttime, '') as ddstarttime, coalesce(dd.endtime, '') as ddendtime, "
        "coalesce(dd.description, '') as dddescription, coalesce(dd.status, 0) as ddstatus, "
        "coalesce(dd.createuserid, 0) as createuserid" QV_USER("cu", "createuser")
        ", coalesce(dd.confirmuserid, 0) as confirmuserid" QV_USER("cfu", "confirmuser")
        QV_SI_UDF_COLUMNS QV_DDR_FROM QV_ED_JOINS
        " left join sysuser as dp on dp.id = dd.dp_id"
        " left join sysuser as cu on cu.id = dd.createuserid"
        " left join sysuser as cfu on cfu.id = dd.confirmuserid" QV_SI_UDF_JOINS
        " where (b.dr = 0 and b.iserr = 1)",
    .scanStep = "ddRep.Next() ddRep.Scan",
};

#undef QV_DDR_FROM
#undef QV_ED_FROM
#undef QV_ED_JOINS
#undef QV_ED_SI_EP
#undef QV_ED_EID_RL
#undef QV_ED_HANDLER
#undef QV_SI_UDF_FIELDS
#undef QV_UDF_JOIN
#undef QV_SI_UDF_JOINS
#undef QV_UDF_TEXTS
#undef QV_SI_UDF_COLUMNS
#undef QV_USER
#undef QV_STAMP

// The execute-doc row's files, then the disposal doc's when there is one.
pub::ResStatus FillFiles(DisposeDocReport& line, std::string& err) {
    // The row's files come from the execute-doc file table by the row id edbid. A failure here
    // returns before the disposal doc is read.
    if (auto st = GetVoucherFiles(FileTable::ExecuteDoc, FilesOf::Row, line.edbid, line.problemfiles, err);
        st != pub::StatusOK)
        return st;
    // A ddid of 0 or less means the row has no disposal doc, so disposefiles is left as it was and
    // not emplaced.
    if (line.ddid <= 0) return pub::StatusOK;
    // emplace gives the reader a present, empty vector to write into. A disposal doc that has no
    // files therefore still shows an empty list.
    line.disposefiles.emplace();
    // Its status is the line's status, so a failure here reaches FillEach like a failure on the
    // row's files.
    return GetVoucherFiles(FileTable::DisposeDoc, FilesOf::Row, line.ddid, *line.disposefiles, err);
}

}  // namespace

// The work-order and execute-doc reports are the filtered rows alone, with no fill step after the
// read.
std::pair<std::optional<std::vector<WorkOrderReport>>, pub::ResStatus> GetWorkOrderReport(std::string_view querystring,
                                                                                        std::string& err) {
    return FilteredRows<WorkOrderReport>(kWORep, querystring, err);
}

std::pair<std::optional<std::vector<ExecuteDocReport>>, pub::ResStatus> GetExecuteDocReport(
    std::string_view querystring, std::string& err) {
    return FilteredRows<ExecuteDocReport>(kEDRep, querystring, err);
}

std::pair<std::optional<std::vector<DisposeDocReport>>, pub::ResStatus> GetDisposeDocReport(
    std::string_view querystring, std::string& err) {
    // On any failed read, the lines and status go back unchanged and no files are read.
    auto [lines, st] = FilteredRows<DisposeDocReport>(kDDRep, querystring, err);
    if (st != pub::StatusOK) return {std::move(lines), st};
    // FillEach takes the lines by move and calls FillFiles on each. Its result and status fst
    // replace lines, so only what FillEach returns is sent on.
    auto [filled, fst] = FillEach(std::move(*lines), err, FillFiles);
    return {std::move(filled), fst};
}

}  // namespace pg

// The codec and row reader of the records of report.h.
template struct codec::Record<pg::SIUdfTexts>;
template struct codec::Record<pg::WorkOrderReportFields>;
template struct codec::Record<pg::WorkOrderReport>;
template struct codec::Record<pg::ExecuteDocHeadFields>;
template struct codec::Record<pg::ExecuteDocRowFields>;
template struct codec::Record<pg::ExecuteDocReport>;
template struct codec::Record<pg::DisposeDocReportFields>;
template struct codec::Record<pg::DisposeDocReport>;
// Row readers are instantiated for the three report lines only. The field-group structs above are
// needed just by the codec.
template struct pg::RowReader<pg::WorkOrderReport>;
template struct pg::RowReader<pg::ExecuteDocReport>;
template struct pg::RowReader<pg::DisposeDocReport>;
