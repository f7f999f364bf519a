// The execute-doc lists: the docs under the client's condition, the review
// page, the rows a disposal doc can be made from; and the header's links
// they fill.
#include "dao/pg/site/executeDoc.h"

#include <unordered_set>

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/bill_impl.h"
#include "dao/pg/core/filter_run.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// The records that the heads of one list link to, each read once per list:
// a page of docs names the same few scene items, templates and people.
struct HeadMemo {
    LinkMemo<SimpDept, &SimpDept::GetSimpDeptInfoByID, &pub::DocSimpDept> depts;
    LinkMemo<SceneItem, &SceneItem::GetInfoByID, &pub::DocSI> sceneItems;
    LinkMemo<ExectiveTemplate, &ExectiveTemplate::GetEITHeaderByHid> templates;
    PersonMemo persons;
};

// The header's links in their order; the first failing one ends it.
pub::ResStatus FillHeadWith(ExecuteDoc& d, HeadMemo& memo, std::string& err) {
    err.clear();
    if (pub::ResStatus st = memo.depts.Fill(d.department, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = memo.sceneItems.Fill(d.sceneitem, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = memo.persons.Fill(d.execperson, err); st != pub::StatusOK) return st;
    if (pub::ResStatus st = memo.templates.Fill(d.eit, err); st != pub::StatusOK) return st;
    return bill::FillStamps(d, memo.persons, err);
}

}  // namespace

pub::ResStatus ExecuteDoc::FillHead(std::string& err) {
    HeadMemo memo;
    return FillHeadWith(*this, memo, err);
}

// ---- lists ------------------------------------------------------------------------

namespace {

#define ED_HEAD_JOINS                                                          \
    " left join department as department on department.id = h.dept_id"       \
    " left join sysuser as createuser on createuser.id = h.createuserid"       \
    " left join sysuser as modifyuser on modifyuser.id = h.modifyuserid"

#define ED_HEAD_COLUMNS                                                                                           \
    "h.id, h.billnumber, h.billdate, h.dept_id as \"department.id\", h.description, h.status, h.sourcetype, "   \
    "h.sourcebillnumber, h.source_hid as sourcehid, h.sourcerownumber, h.source_bid as sourcebid, h.starttime, " \
    "h.endtime, h.si_id as \"sceneitem.id\", h.ep_id as \"execperson.id\", h.eit_id as \"eit.id\", "           \
    "h.allowaddrow, h.allowdelrow, h.create_time as createdate, h.createuserid as \"createuser.id\", "          \
    "h.confirm_time as confirmdate, h.confirmuserid as \"confirmuser.id\", h.modify_time as modifydate, "       \
    "h.modifyuserid as \"modifyuser.id\", h.dr, h.ts"

constexpr Field kEDListFields[] = {
    {"h.billdate", FieldKind::String},     {"h.billnumber", FieldKind::String}, {"h.dept_id", FieldKind::Object},
    {"h.status", FieldKind::Int},          {"h.sourcebillnumber", FieldKind::String},
    {"h.ep_id", FieldKind::Object},        {"h.si_id", FieldKind::Object},
    {"h.createuserid", FieldKind::Object}, {"h.eit_id", FieldKind::Object},
};

constexpr FilteredList kEDList{
    .operation = "GetEDList",
    .fields = kEDListFields,
    .countSql = "select count(h.id) from executedoc_h as h" ED_HEAD_JOINS " where (h.dr = 0)",
    .dataSql = "select " ED_HEAD_COLUMNS " from executedoc_h as h" ED_HEAD_JOINS " where (h.dr = 0)",
    .countStep = "db.QueryRow(checkSql)",
    .dataStep = "db.Query",
    .scanStep = "headRows.Next",
};

// $1 the user whose reviews are counted; the count does not name it. The
// figures and the live template header are read for the page's own rows
// only, once the limit has cut them, not for every row the offset skips;
// each figure in one pass over the rows of the page's docs, through the
// indexes on hid, and joined once: counted per row, the planner would read
// a whole table for every row of the page whenever most rows belong to a
// few docs.
constexpr FilteredList kEDReviewPage{
    .operation = "GetEDRReviewListPaging",
    .fields = kEDListFields,
    .countSql = "select count(h.id) from executedoc_h as h" ED_HEAD_JOINS " where (h.dr = 0)",
    .dataSql = "select " ED_HEAD_COLUMNS " from executedoc_h as h" ED_HEAD_JOINS " where (h.dr = 0)",
    .orderBy = " order by h.id",
    .pageHead = "with page as (",
    .pageTail = "), errs as (select b.hid, count(*)::int as n from executedoc_b as b "
                "where b.hid = any(array(select id from page)) and b.dr = 0 and b.iserr = 1 group by b.hid), "
                "reviews as (select r.hid, count(*)::int as n, sum(r.consumeseconds) as seconds "
                "from executedoc_review as r where r.hid = any(array(select id from page)) and r.dr = 0 "
                "and r.createuserid = $1::int group by r.hid) "
                "select page.*, coalesce(errs.n, 0) as errnumber, coalesce(reviews.n, 0) as reviewednumber, "
                "coalesce(reviews.seconds, 0)::int as reviewedseconds, "
                "eit.templatecode as \"eit.code\", eit.templatename as \"eit.name\", "
                "eit.description as \"eit.description\", eit.status as \"eit.status\", "
                "eit.allowaddrow as \"eit.allowaddrow\", eit.allowdelrow as \"eit.allowdelrow\", "
                "eit.create_time as \"eit.createdate\", eit.createuserid as \"eit.createuser.id\", "
                "eit.modify_time as \"eit.modifydate\", eit.modifyuserid as \"eit.modifyuser.id\", "
                "eit.ts as \"eit.ts\", eit.dr as \"eit.dr\" from page "
                "left join errs on errs.hid = page.id left join reviews on reviews.hid = page.id "
                "left join exectivetemplate_h as eit on eit.id = page.\"eit.id\" and eit.dr = 0 "
                "order by page.id",
    .countTakesBase = false,
    .countStep = "db.QueryRow(checkSql)",
    .dataStep = "db.Query",
    .scanStep = "headRows.Next",
};

constexpr Field kReferFields[] = {
    {"b.handlestarttime", FieldKind::String}, {"b.eid_id", FieldKind::Object}, {"b.hp_id", FieldKind::Object},
    {"h.billdate", FieldKind::String},        {"h.billnumber", FieldKind::String}, {"h.dept_id", FieldKind::Object},
};

#define ED_REFER_FROM                                                                   \
    " from executedoc_b as b left join executedoc_h as h on b.hid = h.id"              \
    " left join exectiveitem as eid on eid.id = b.eid_id"                              \
    " left join sysuser as handleperson on handleperson.id = b.hp_id"                  \
    " left join sysuser as epuser on epuser.id = h.ep_id"                              \
    " left join sysuser as createuser on createuser.id = h.createuserid"               \
    " left join department as dept on dept.id = h.dept_id"                             \
    " where (b.ishandle = 1 and b.dr = 0 and b.isfinish = 0 and b.status = 1)"

// Confirmed rows that need handling and have no disposal doc yet: the read
// takes the count's own test, so the cap bounds what it reads.
constexpr FilteredList kEDRefer{
    .operation = "GetEDRefer",
    .fields = kReferFields,
    .countSql = "select count(b.id)" ED_REFER_FROM,
    .dataSql = "select b.id, b.hid, b.rownumber, b.eid_id as \"eid.id\", b.exectivevalue, b.exectivevaluedisp, "
               "b.description, b.ishandle, b.hp_id as \"handleperson.id\", b.handlestarttime, b.handleendtime, "
               "b.status, b.risklevel_id as \"risklevel.id\", b.isfinish, b.dr, b.ts, h.billnumber, h.billdate, "
               "h.dept_id as \"department.id\", h.si_id as \"sceneitem.id\", h.ep_id as \"execperson.id\"" ED_REFER_FROM,
    .countStep = "db.QueryRow(checkSql)",
    .dataStep = "db.Query",
    .scanStep = "edRef.Next() edRef.Scan()",
};

pub::ResStatus FillRefer(ReferExecuteDoc& r, PersonMemo& persons, std::string& err) {
    if (r.eid.id > 0)
        if (pub::ResStatus st = r.eid.GetInfoByID(err); st != pub::StatusOK) return st;
    if (r.department.id > 0)
        if (pub::ResStatus st = r.department.GetSimpDeptInfoByID(err); st != pub::StatusOK) return st;
    if (r.risklevel.id > 0)
        if (pub::ResStatus st = r.risklevel.GetRLInfoByID(err); st != pub::StatusOK) return st;
    if (r.sceneitem.id > 0)
        if (pub::ResStatus st = r.sceneitem.GetInfoByID(err); st != pub::StatusOK) return st;
    for (Person* p : {&r.execperson, &r.handleperson})
        if (pub::ResStatus st = persons.Fill(*p, err); st != pub::StatusOK) return st;
    auto [files, st] = GetEDRFiles(r.id, err);
    r.edfiles = std::move(files);
    return st;
}

// What the review page reads beside each doc: the live header of its
// template, all empty when the template is gone.
struct PageTemplate {
    ExectiveTemplate eit;
};
BOOST_DESCRIBE_STRUCT(PageTemplate, (), (eit))

pub::ResStatus FillHeads(std::vector<ExecuteDoc>& docs, HeadMemo& memo, std::string& err) {
    auto [filled, st] =
        FillEach(std::move(docs), err, [&memo](ExecuteDoc& d, std::string& e) { return FillHeadWith(d, memo, e); });
    docs = std::move(filled);
    return st;
}

pub::ResStatus FillHeads(std::vector<ExecuteDoc>& docs, std::string& err) {
    HeadMemo memo;
    return FillHeads(docs, memo, err);
}

}  // namespace

std::pair<std::optional<std::vector<ExecuteDoc>>, pub::ResStatus> GetEDList(std::string_view querystring,
                                                                           std::string& err) {
    err.clear();
    std::optional<std::vector<ExecuteDoc>> list;
    if (pub::ResStatus st = RunFilteredList(kEDList, querystring, {}, list, err); st != pub::StatusOK)
        return {std::move(list), st};
    pub::ResStatus st = FillHeads(*list, err);
    return {std::move(list), st};
}

std::pair<std::optional<std::vector<ReferExecuteDoc>>, pub::ResStatus> GetReferEDs(const Condition& cond,
                                                                                  std::string& err) {
    err.clear();
    std::optional<std::vector<ReferExecuteDoc>> list;
    if (pub::ResStatus st = RunFilteredList(kEDRefer, cond, {}, list, err); st != pub::StatusOK)
        return {std::move(list), st};
    PersonMemo persons;
    auto [filled, st] = FillEach(std::move(*list), err, [&persons](ReferExecuteDoc& r, std::string& e) {
        return FillRefer(r, persons, e);
    });
    list = std::move(filled);
    return {std::move(list), st};
}

std::pair<std::optional<std::vector<ReferExecuteDoc>>, pub::ResStatus> GetReferEDs(std::string_view querystring,
                                                                                  std::string& err) {
    Condition cond;
    if (!ReadCondition(querystring, kEDRefer.fields, cond).empty()) return {std::nullopt, pub::StatusResReject};
    return GetReferEDs(cond, err);
}

std::pair<ExecuteDocListPaging, pub::ResStatus> GetEDRReviewListPaging(const PagingQueryParams& req, int32_t userId,
                                                                       std::string& err) {
    err.clear();
    ExecuteDocListPaging out;
    PageResult res;
    std::vector<PageTemplate> templates;
    pub::ResStatus st =
        RunFilteredPage(kEDReviewPage, req, {std::to_string(userId)}, out.eds, res, err, &templates);
    out.count = static_cast<int32_t>(res.count);  // capped by max_record before any row is read
    if (st != pub::StatusOK) return {std::move(out), st};
    // The page read the live header of each template it names, as the
    // header's own reader would; a template gone is left to that reader.
    HeadMemo memo;
    std::unordered_set<int32_t> seeded;
    for (PageTemplate& t : templates) {
        if (t.eit.id <= 0 || t.eit.ts.IsZero() || !seeded.insert(t.eit.id).second) continue;
        if (st = archive::FillStamps(t.eit, memo.persons, err); st != pub::StatusOK) return {std::move(out), st};
        memo.templates.Seed(std::move(t.eit));
    }
    if (st = FillHeads(out.eds, memo, err); st != pub::StatusOK) return {std::move(out), st};
    out.page = res.page;
    out.perpage = req.perpage;
    return {std::move(out), pub::StatusOK};
}

}  // namespace pg

// The codec and row reader of the doc and of the lists' records.
template struct codec::Record<pg::ExecuteDoc>;
template struct codec::Record<pg::ReferExecuteDoc>;
template struct codec::Record<pg::ExecuteDocListPaging>;
template struct pg::RowReader<pg::ExecuteDoc>;
template struct pg::RowReader<pg::ReferExecuteDoc>;
