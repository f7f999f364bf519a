/*
 * Fits executive items to the generic archive templates. EIDArchive supplies the SQL and the
 * code-uniqueness key. It also gives the bound values in statement order, the use check and the
 * link checks run inside the write transaction. Finally it gives the fill that expands linked
 * records after a read, and the log texts. Each ExectiveItem method forwards to the archive
 * template of the same role. Edits carry one extra rule: once an item is referenced, its result
 * type may not change. EIDUseCheck lists the template rows, execute-doc rows and disposal docs
 * that refer to an item.
 */
#include "dao/pg/archives/exectiveItemDoc.h"

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// These are prepared statements as a name and its SQL, used by CheckLinks. The stored-type query
// reads live items only. The three existence counts do not filter on dr, so a deleted class,
// user-defined class or risk level still counts as present.
constexpr Stmt kStoredType{"eid.storedtype", "select resulttypeid from exectiveitem where id=$1 and dr=0"};
constexpr Stmt kClassExists{"eid.classexists", "select count(id) from exectiveitemclass where id=$1"};
constexpr Stmt kUDCExists{"eid.udcexists", "select count(id) from userdefineclass where id=$1"};
constexpr Stmt kRLExists{"eid.rlexists", "select count(id) from risklevel where id=$1"};

struct EIDArchive {
    using Record = ExectiveItem;
    // Linked ids are aliased to the field path of the nested record, for example class_id is read
    // as "itemclass.id". Only the id of each link comes from this row; Fill expands the rest.
    static constexpr ArchiveSql sql = QV_ARCHIVE_SQL(
        "eid", "exectiveitem",
        "id, itemcode as code, itemname as name, class_id as \"itemclass.id\", description, status, "
        "resulttypeid as \"resulttype.id\", udc_id as \"udc.id\", defaultvalue, defaultvaluedisp, ischeckerror, "
        "errorvalue, errorvaluedisp, isrequirefile, isonsitephoto, risklevel_id as \"risklevel.id\", " QV_ARCHIVE_STAMPS);
    // This counts other live items with the code. id <> $2 leaves out the item itself, so an edit
    // that keeps its own code is not a duplicate.
    static constexpr Stmt unique{"eid.checkcode",
                                 "select count(id) from exectiveitem where dr=0 and itemcode=$1 and id <> $2"};
    static constexpr pub::ResStatus duplicate = pub::StatusEIDCodeExist;
    static auto Key(const Record& r) { return std::tie(r.code); }
    // The fifteen fields of Values fill $1 to $15 in order, and $16 is createuserid. The new id
    // comes back through returning id.
    static constexpr Stmt add{
        "eid.add",
        "insert into exectiveitem(itemcode, itemname, class_id, description, status, resulttypeid, udc_id, "
        "defaultvalue, defaultvaluedisp, ischeckerror, errorvalue, errorvaluedisp, isrequirefile, isonsitephoto, "
        "risklevel_id, createuserid) values($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16) returning id"};
    // This is an optimistic lock: only a live row whose ts equals the stamp that was read is
    // updated, so a row changed or deleted since then updates nothing. $16 is the modifier, $17
    // the id and $18 the stamp, and the statement sets a new ts.
    static constexpr Stmt edit{
        "eid.edit",
        "update exectiveitem set itemcode=$1, itemname=$2, class_id=$3, description=$4, status=$5, "
        "resulttypeid=$6, udc_id=$7, defaultvalue=$8, defaultvaluedisp=$9, ischeckerror=$10, errorvalue=$11, "
        "errorvaluedisp=$12, isrequirefile=$13, isonsitephoto=$14, risklevel_id=$15, modifyuserid=$16, "
        "modify_time=current_timestamp, ts=current_timestamp where id=$17 and ts=$18 and dr=0"};
    // This order must match $1 to $15 of both add and edit. A swap here would store values in the
    // wrong columns without any error.
    static auto Values(const Record& r) {
        return std::tie(r.code, r.name, r.itemclass.id, r.description, r.status, r.resulttype.id, r.udc.id,
                        r.defaultvalue, r.defaultvaluedisp, r.ischeckerror, r.errorvalue, r.errorvaluedisp,
                        r.isrequirefile, r.isonsitephoto, r.risklevel.id);
    }
    static const pub::DocType& Kind() { return pub::DocEID; }
    static const UseCheck& Uses() { return EIDUseCheck(); }

    // Edit: a used item keeps its stored result type; an item with no live
    // row is no edit (90902, not a stale stamp). Then the linked ids.
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& r, Write op, std::string& err) {
        // Only an edit runs the use check. Any reference found makes used non-OK, and then only
        // the stored result type may be kept. For example, an item used by a template, stored as
        // 302 and sent as 301, gets StatusEIDChangeResultType. An unused item may change its type
        // freely.
        if (op == Write::Edit) {
            const pub::ResStatus used = RunUseCheck(tx, EIDUseCheck(), r.id, err);
            // An err set by the use check means a query failed, not that a reference was found.
            if (!err.empty()) return pub::StatusInternalError;
            int32_t stored = 0;
            try {
                pqxx::result row = Exec(tx, kStoredType, r.id);
                // No live row means the item is gone or deleted. That is reported here as an
                // internal error, before the ts-guarded update could report it as a stale stamp.
                if (row.empty()) {
                    err = Fail("ExectiveItem.Edit db.QueryRow(checkSql) failed",
                               std::string_view("sql: no rows in result set"));
                    return pub::StatusInternalError;
                }
                // A null result type reads as 0, so it differs from any real type in the request.
                stored = row[0][0].is_null() ? 0 : row[0][0].as<int32_t>();
            } catch (const std::exception& e) {
                err = Fail("ExectiveItem.Edit db.QueryRow(checkSql) failed", e);
                return pub::StatusInternalError;
            }
            if (used != pub::StatusOK && stored != r.resulttype.id) return pub::StatusEIDChangeResultType;
        }
        try {
            // The class, the user-defined class and the risk level are checked in that order. The
            // first status that Failed reports is returned, with err set by CheckLinkedId.
            if (auto st = CheckLinkedId(tx, kClassExists, r.itemclass.id, "executive item class", err); Failed(st, err))
                return st;
            if (auto st = CheckLinkedId(tx, kUDCExists, r.udc.id, "user-defined class", err); Failed(st, err))
                return st;
            return CheckLinkedId(tx, kRLExists, r.risklevel.id, "risk level", err);
        } catch (const std::exception& e) {
            // A throw from any of the three lookups is logged under the prepare text of the write
            // in progress.
            err = Fail(op == Write::Add ? texts.addPrepare : texts.editPrepare, e);
            return pub::StatusInternalError;
        }
    }

    // Class, result-type texts, user-defined class, risk level, then the
    // creator and modifier; the first fill that fails ends it.
    static pub::ResStatus Fill(Record& r, ArchiveMemo& memo, std::string& err) {
        // Links with id 0 are left as they are. A failing fill returns its status at once, so
        // later links stay unfilled.
        if (r.itemclass.id > 0)
            if (pub::ResStatus st = r.itemclass.GetEICInfoByID(err); Failed(st, err)) return st;
        const int32_t type = r.resulttype.id;
        // DataTypeOf returns the id-0 entry for an unknown type, so the id is saved first and
        // written back afterwards.
        r.resulttype = DataTypeOf(type);
        r.resulttype.id = type;  // an unknown type keeps its id, with empty texts
        if (r.udc.id > 0)
            if (pub::ResStatus st = r.udc.GetUDCInfoByID(err); Failed(st, err)) return st;
        if (r.risklevel.id > 0)
            if (pub::ResStatus st = r.risklevel.GetRLInfoByID(err); Failed(st, err)) return st;
        // The creator and modifier are filled through memo.persons, which is shared with the other
        // rows of the same list or sync.
        return archive::FillStamps(r, memo.persons, err);
    }

    // These are the messages the archive templates log, one field per failing step.
    static constexpr ArchiveTexts texts{
        .check = "ExectiveItem.CheckCodeExist queryRow failed",
        .addPrepare = "ExectiveItem.Add db.Prepare failed",
        .addInsert = "ExectiveItem.Add stmt.QueryRow failed",
        .addCommit = "ExectiveItem.Add tx.Commit failed",
        .editPrepare = "ExectiveItem.Edit db.Prepare failed",
        .editExec = "ExectiveItem.Edit stmt.Exec failed",
        .editCommit = "ExectiveItem.Edit tx.Commit failed",
        .editOther = nullptr,
        .deletePrepare = "ExectiveItem.Delete db.Prepare failed",
        .deleteExec = "ExectiveItem.Delete stmt.Exec failed",
        .deleteCommit = "ExectiveItem.Delete tx.Commit failed",
        .reader = "eid.GetInfoByID db.QueryRow failed",
        .listQuery = "GetEIDsList db.Query() failed",
        .listRow = "GetEIDsList rows.Next failed",
        .syncLatest = "EIDCahce.GetEIDCache query latest ts failed",
        .syncRows = "EIDCache.GetEIDCache db.Query failed",
        .syncRow = "GetEIDCache rows.Next failed",
        .batchBegin = "DeleteEids db.Begin failed",
        .batchPrepare = "DeleteEIDs tx.Prepare failed",
        .batchExec = "DeleteEIDs stmt.Exec failed",
        .batchCommit = "DeleteEIDs tx.Commit failed",
        .batchOther = "DeleteEIDs other edit",
        .deleteOther = "ExectiveItem.Delete Other User Edit",
    };
};

}  // namespace

// Add, Edit and Delete forward to the archive template of the same role, parameterized by
// EIDArchive.
pub::ResStatus ExectiveItem::Add(std::string& err) { return archive::Add<EIDArchive>(*this, err); }
pub::ResStatus ExectiveItem::Edit(std::string& err) { return archive::Edit<EIDArchive>(*this, err); }
pub::ResStatus ExectiveItem::Delete(std::string& err) { return archive::Delete<EIDArchive>(*this, err); }
pub::ResStatus ExectiveItem::CheckCodeExist(std::string& err) const {
    return archive::CheckUnique<EIDArchive>(*this, err);
}
pub::ResStatus ExectiveItem::CheckUsed(std::string& err) const { return archive::CheckUsed<EIDArchive>(*this, err); }
pub::ResStatus ExectiveItem::GetInfoByID(std::string& err) { return archive::Read<EIDArchive>(*this, err); }
// DropCache is given this item with EIDArchive, so the next GetInfoByID for its id does not find
// an earlier stored copy.
void ExectiveItem::DelFromLocalCache() const { archive::DropCache<EIDArchive>(*this); }

// GetEIDsList is archive::List for EIDArchive, run through the live items.
std::pair<std::vector<ExectiveItem>, pub::ResStatus> GetEIDsList(std::string& err) {
    return archive::List<EIDArchive>(err);
}
// DeleteEIDs forwards to archive::DeleteMany, which is given every item together with the deleting
// user's id.
pub::ResStatus DeleteEIDs(const std::vector<ExectiveItem>& items, int32_t modifyUserId, std::string& err) {
    return archive::DeleteMany<EIDArchive>(items, modifyUserId, err);
}
// GetEIDCache is archive::Sync, which fills the ListSync base of this cache object.
pub::ResStatus EIDCahce::GetEIDCache(std::string& err) { return archive::Sync<EIDArchive>(*this, err); }

// The check is built once on first use. Its rows go in order: template rows, execute-doc rows,
// then disposal docs, each counting only live rows that name the item.
const UseCheck& EIDUseCheck() {
    static const UseCheck check{
        "eid",
        "ExectiveItem.CheckIsUsed ",
        {
            {"被执行模板引用", "select count(id) from exectivetemplate_b where dr=0 and eid_id=$1",
             pub::StatusEITUsed},
            {"被执行单引用", "select count(id) from executedoc_b where dr=0 and eid_id=$1", pub::StatusEDUsed},
            {"被问题处理单单引用", "select count(id) from disposedoc where dr=0 and eid_id=$1", pub::StatusDDUsed},
        }};
    return check;
}

}  // namespace pg

// The codec and row reader of the records of exectiveItemDoc.h, and the fill of a
// shared link to an executive item.
template pub::ResStatus pg::FillShared<pg::ExectiveItem, &pg::ExectiveItem::GetInfoByID, &pub::DocEID>(
    codec::Shared<pg::ExectiveItem>&, std::string&);
// These explicit instantiations go with the extern declarations in exectiveItemDoc.h.
template struct codec::Record<pg::ExectiveItem>;
template struct codec::Record<pg::EIDCahce>;
template struct pg::RowReader<pg::ExectiveItem>;
