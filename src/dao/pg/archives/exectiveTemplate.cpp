/*
 * Fits execute templates to the generic archive templates. A template is a header in
 * exectivetemplate_h with rows in exectivetemplate_b. EITArchive supplies the header and row SQL,
 * the values bound to each statement and the use check. It also gives the row link checks and a
 * row fill that expands each row's item and risk level through the memo kept for one run.
 * GetEITHeaderByHid reads only the header, keeps the caller's id and body, and is the fill of a
 * shared link to a template.
 */
#include "dao/pg/archives/exectiveTemplate.h"

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// The header columns are shared by the single-header read and the archive SQL, so both fill the
// same fields.
#define EIT_HEADER_COLUMNS \
    "templatecode as code, templatename as name, description, status, allowaddrow, allowdelrow, " QV_ARCHIVE_STAMPS

// This reads a live header only, so a deleted template gives no row.
constexpr Stmt kHeaderByHid{"eit.header", "select id, " EIT_HEADER_COLUMNS " from exectivetemplate_h where id=$1 and dr=0"};
// These existence counts ignore dr, so a deleted item or risk level still counts as stored.
constexpr Stmt kItemExists{"eit.itemexists", "select count(id) from exectiveitem where id=$1"};
constexpr Stmt kRLExists{"eit.rlexists", "select count(id) from risklevel where id=$1"};

// What one list, sync or read of templates keeps between its rows.
struct EITMemo : ArchiveMemo {
    // These are links filled by ExectiveItem::GetInfoByID and RiskLevel::GetRLInfoByID. The memo
    // holds them for one list, sync or read, alongside the persons of ArchiveMemo.
    LinkMemo<ExectiveItem, &ExectiveItem::GetInfoByID, &pub::DocEID> items;
    LinkMemo<RiskLevel, &RiskLevel::GetRLInfoByID, &pub::DocRL> levels;
};

// Unlike an archive without a body, this one names Row and Memo types. It also gives the row
// statements, RowValues, CheckRowLinks, FillRow and rowTexts for the template's body of rows.
struct EITArchive {
    using Record = ExectiveTemplate;
    using Row = ExectiveTemplateRow;
    using Memo = EITMemo;
    static constexpr ArchiveSql sql = QV_ARCHIVE_SQL("eit", "exectivetemplate_h", "id, " EIT_HEADER_COLUMNS);
    // This counts other live headers with the code. id <> $2 leaves out the template itself on an
    // edit.
    static constexpr Stmt unique{"eit.checkcode",
                                 "select count(id) from exectivetemplate_h where dr=0 and templatecode=$1 and id <> $2"};
    static constexpr pub::ResStatus duplicate = pub::StatusEITCodeExist;
    static auto Key(const Record& r) { return std::tie(r.code); }
    // The six fields of Values fill $1 to $6, and $7 is the creator.
    static constexpr Stmt add{"eit.add",
                              "insert into exectivetemplate_h(templatecode, templatename, description, status, "
                              "allowaddrow, allowdelrow, createuserid) values($1,$2,$3,$4,$5,$6,$7) returning id"};
    // $7 is the modifier, $8 the id and $9 the read stamp. Only a live header still carrying that
    // stamp changes.
    static constexpr Stmt edit{"eit.edit",
                               "update exectivetemplate_h set templatecode=$1, templatename=$2, description=$3, "
                               "status=$4, allowaddrow=$5, allowdelrow=$6, modifyuserid=$7, "
                               "modify_time=current_timestamp, ts=current_timestamp where id=$8 and ts=$9 and dr=0"};
    static auto Values(const Record& r) {
        return std::tie(r.code, r.name, r.description, r.status, r.allowaddrow, r.allowdelrow);
    }
    static const UseCheck& Uses() { return EITUseCheck(); }

    static constexpr ArchiveRowSql rowSql = QV_ARCHIVE_ROW_SQL(
        "eit.row", "exectivetemplate_b",
        "id, hid, rownumber, eid_id as \"eid.id\", allowdelrow, description, defaultvalue, defaultvaluedisp, "
        "ischeckerror, errorvalue, errorvaluedisp, isrequirefile, isonsitephoto, risklevel_id as \"risklevel.id\", "
        QV_ARCHIVE_STAMPS);
    // The twelve fields of RowValues fill $1 to $12. Then $13 is the header id, $14 the creator
    // and $15 the modifier.
    static constexpr Stmt rowAdd{
        "eit.row.add",
        "insert into exectivetemplate_b(rownumber, eid_id, allowdelrow, description, defaultvalue, defaultvaluedisp, "
        "ischeckerror, errorvalue, errorvaluedisp, isrequirefile, isonsitephoto, risklevel_id, hid, createuserid, "
        "modifyuserid) values($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15) returning id"};
    // dr is a parameter ($14), so an edit can mark a row deleted. The row must belong to its
    // header (hid=$16), carry the read stamp (ts=$17) and still be live.
    static constexpr Stmt rowEdit{
        "eit.row.edit",
        "update exectivetemplate_b set rownumber=$1, eid_id=$2, allowdelrow=$3, description=$4, defaultvalue=$5, "
        "defaultvaluedisp=$6, ischeckerror=$7, errorvalue=$8, errorvaluedisp=$9, isrequirefile=$10, "
        "isonsitephoto=$11, risklevel_id=$12, modifyuserid=$13, dr=$14, modify_time=current_timestamp, "
        "ts=current_timestamp where id=$15 and hid=$16 and ts=$17 and dr=0"};
    // This order must match $1 to $12 of both rowAdd and rowEdit.
    static auto RowValues(const Row& r) {
        return std::tie(r.rownumber, r.eid.id, r.allowdelrow, r.description, r.defaultvalue, r.defaultvaluedisp,
                        r.ischeckerror, r.errorvalue, r.errorvaluedisp, r.isrequirefile, r.isonsitephoto,
                        r.risklevel.id);
    }

    // A row's item and risk level are 0 or stored records (90903).
    static pub::ResStatus CheckRowLinks(pqxx::transaction_base& tx, const Row& row, std::string& err) {
        // The item is checked before the risk level, and the first failing status is returned. A
        // throw from either lookup becomes an internal error.
        try {
            if (auto st = CheckLinkedId(tx, kItemExists, row.eid.id, "executive item", err); Failed(st, err)) return st;
            return CheckLinkedId(tx, kRLExists, row.risklevel.id, "risk level", err);
        } catch (const std::exception& e) {
            err = Fail("ExectiveTemplate check row links failed", e);
            return pub::StatusInternalError;
        }
    }

    // The item, the risk level, then the creator and modifier.
    static pub::ResStatus FillRow(Row& row, Memo& memo, std::string& err) {
        // The two memos live across all rows of one run, so every row naming the same item or risk
        // level goes through the same memo. The first failure ends the fill of this row.
        if (pub::ResStatus st = memo.items.Fill(row.eid, err); Failed(st, err)) return st;
        if (pub::ResStatus st = memo.levels.Fill(row.risklevel, err); Failed(st, err)) return st;
        return archive::FillStamps(row, memo.persons, err);
    }

    // These are the header messages logged at each failing step. batchOther is null here.
    static constexpr ArchiveTexts texts{
        .check = "ExectiveTemplate.CheckCodeExist db.QueryRow failed",
        .addPrepare = "ExectiveTemplate.Add db.Begin failed",
        .addInsert = "ExectiveTemplate headerStmt.queryRow failed",
        .addCommit = "ExectiveTemplate.Add tx.Commit failed",
        .editPrepare = "ExectiveTemplate.Edit db.Begin failed",
        .editExec = "ExectiveTemplate.Edit editHeadStmt.Exec failed",
        .editCommit = "ExectiveTemplate.Edit tx.Commit failed",
        .editOther = nullptr,
        .deletePrepare = "ExectiveTemplate.Delete db.Begin failed",
        .deleteExec = "ExectiveTemplate.Delete delHeadStmt.Exec failed",
        .deleteCommit = "ExectiveTemplate.Delete tx.Commit failed",
        .reader = "ExectiveTemplate.GetEITHead db.QueryRow failed",
        .listQuery = "GetEITsList db.Query(headerSql) failed",
        .listRow = "GetEITsList headerRow.Next Scan EIT failed",
        .syncLatest = "EITCache.GetEITCahce query latest ts failed",
        .syncRows = "EITCache.GetEITCache db.Query failed",
        .syncRow = "GetEITCache headers.Next failed",
        .batchBegin = "DeleteEITs db.Begin failed",
        .batchPrepare = "DeleteEITs tx.Prepare(delHeadSql) failed",
        .batchExec = "DeleteEITs delHeadStmt.Exec failed",
        .batchCommit = "DeleteEITs tx.Commit failed",
        .batchOther = nullptr,
    };
    // These are the messages for the row steps of reading, adding, editing and deleting a body.
    static constexpr ArchiveRowTexts rowTexts{
        .bodyQuery = "GetEITBody db.Query(bodysql) failed",
        .bodyRow = "GetEITBody bRows.Next Scan EitRow failed",
        .addRow = "ExectiveTemplate bodyStmt.QueryRow failed",
        .editRowInsert = "ExectiveTemplate.Edit addRowStmt.QueryRow failed",
        .editRowUpdate = "ExectiveTemplate.Edit updateRowStmt.QueryRow failed",
        .editLive = "ExectiveTemplate.Edit count live rows failed",
        .deleteRow = "ExectiveTemplate.Delete delRowStmt.Exec failed",
        .batchRow = "DeleteEITs delRowStmt.Exec failed",
    };
};

}  // namespace

pub::ResStatus ExectiveTemplate::Add(std::string& err) { return archive::Add<EITArchive>(*this, err); }
pub::ResStatus ExectiveTemplate::Edit(std::string& err) { return archive::Edit<EITArchive>(*this, err); }
pub::ResStatus ExectiveTemplate::Delete(std::string& err) { return archive::Delete<EITArchive>(*this, err); }
pub::ResStatus ExectiveTemplate::CheckCodeExist(std::string& err) const {
    return archive::CheckUnique<EITArchive>(*this, err);
}
pub::ResStatus ExectiveTemplate::CheckUsed(std::string& err) const {
    return archive::CheckUsed<EITArchive>(*this, err);
}

// The header is read into a separate record, so a failed read leaves *this unchanged.
pub::ResStatus ExectiveTemplate::GetEITHeaderByHid(std::string& err) {
    err.clear();
    ExectiveTemplate h;
    pub::ResStatus st = LoadRow(h, EITArchive::texts.reader, err, kHeaderByHid, id);
    // A missing or deleted header becomes an internal error with a no-rows message, not
    // StatusResNoData. For example, id 7 deleted gives StatusInternalError.
    if (st == pub::StatusResNoData) {
        err = Fail(EITArchive::texts.reader, std::string_view("sql: no rows in result set"));
        return pub::StatusInternalError;
    }
    // Other statuses from LoadRow pass through with the err it set.
    if (st != pub::StatusOK) return st;
    // The caller's id and body stay as they were.
    h.id = id;
    h.body = std::move(body);
    *this = std::move(h);
    // A fresh person memo is used, because this read stands alone and shares no run with other
    // rows.
    PersonMemo persons;
    return archive::FillStamps(*this, persons, err);
}

// GetEITList is archive::List with EITArchive.
std::pair<std::vector<ExectiveTemplate>, pub::ResStatus> GetEITList(std::string& err) {
    return archive::List<EITArchive>(err);
}
// DeleteEITs forwards to archive::DeleteMany, which is given every template together with the
// deleting user's id.
pub::ResStatus DeleteEITs(const std::vector<ExectiveTemplate>& eits, int32_t modifyUserId, std::string& err) {
    return archive::DeleteMany<EITArchive>(eits, modifyUserId, err);
}
// GetEITCahce is archive::Sync for templates, filling the ListSync base of this object.
pub::ResStatus EITCache::GetEITCahce(std::string& err) { return archive::Sync<EITArchive>(*this, err); }

// Templates are referenced by work-order rows and execute-doc headers, and only live ones count.
const UseCheck& EITUseCheck() {
    static const UseCheck check{
        "eit",
        "ExectiveTemplate.CheckUsed ",
        {
            {"被指令单引用", "select count(id) as usednumber from workorder_b where dr=0 and eit_id=$1",
             pub::StatusWOUsed},
            {"被执行单引用", "select count(id) as usednumber from executedoc_h where dr=0 and eit_id=$1",
             pub::StatusEDUsed},
        }};
    return check;
}

}  // namespace pg

// The codec and row reader of the records of exectiveTemplate.h, and the fill of a
// shared link to a template.
template pub::ResStatus pg::FillShared<pg::ExectiveTemplate, &pg::ExectiveTemplate::GetEITHeaderByHid>(
    codec::Shared<pg::ExectiveTemplate>&, std::string&);
// These explicit instantiations cover the template's row, header and sync records, and the row
// readers of rows and headers.
template struct codec::Record<pg::ExectiveTemplateRow>;
template struct codec::Record<pg::ExectiveTemplate>;
template struct codec::Record<pg::EITCache>;
template struct pg::RowReader<pg::ExectiveTemplateRow>;
template struct pg::RowReader<pg::ExectiveTemplate>;
