/*
 * Registers user-defined classes with the generic archive operations through
 * ArchiveOf<UserDefineClass>, then instantiates Archived<UserDefineClass> so the record's add,
 * edit, delete, read, list, batch delete and sync are compiled here. The reads select from the
 * class table left-joined to a grouped count of live userdefinedoc rows, which is how useddoc gets
 * filled. Writes use a unique-name count, an insert that leaves out islevel, and an update guarded
 * by ts. Deletes are held back by the use check built in Uses.
 */
#include "dao/pg/archives/userDefineClass.h"

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/archives/dataType.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

template <>
struct ArchiveOf<UserDefineClass> {
    using Record = UserDefineClass;
    // The live archives of every class are counted in one pass and joined
    // once; a read by id counts its own class's alone.
    static constexpr ArchiveSql sql = QV_ARCHIVE_SQL_FROM(
        "udc", "userdefineclass",
        "userdefineclass left join (select class_id, count(*) as n from userdefinedoc where dr=0 group by class_id) "
        "as used on used.class_id = userdefineclass.id",
        "id, classname as name, description, islevel, status, coalesce(used.n, 0) as useddoc, " QV_ARCHIVE_STAMPS);
    // $1 is the name from Key and $2 is the record's own id, which is 0 on add. When class 7 is
    // edited, only other live rows with the same name are counted, so the class never collides
    // with itself.
    static constexpr Stmt unique{"udc.checkname",
                                 "select count(id) from userdefineclass where dr=0 and classname=$1 and id <> $2"};
    static constexpr pub::ResStatus duplicate = pub::StatusUDCNameExist;
    static auto Key(const Record& r) { return std::tie(r.name); }
    static constexpr Stmt add{"udc.add",
                              "insert into userdefineclass(classname, description, status, createuserid) "
                              "values($1,$2,$3,$4) returning id"};
    // The insert has no islevel column, so it takes three values plus createuserid as $4. Using
    // Values here would send four values and shift every parameter by one.
    static auto AddValues(const Record& r) { return std::tie(r.name, r.description, r.status); }
    static constexpr Stmt edit{"udc.edit",
                               "update userdefineclass set classname=$1, description=$2, islevel=$3, status=$4, "
                               "modifyuserid=$5, modify_time=current_timestamp, ts=current_timestamp "
                               "where id=$6 and ts=$7 and dr=0"};
    // Values fills $1..$4, and the machinery appends modifyuserid ($5), id ($6) and the posted ts
    // ($7). A changed ts or dr=1 matches no row, so the edit is reported as stale.
    static auto Values(const Record& r) { return std::tie(r.name, r.description, r.islevel, r.status); }
    static const pub::DocType& Kind() { return pub::DocUDC; }
    static const UseCheck& Uses() {
        // Rows are checked in push order, and CheckUsed answers with the status of the first
        // reference found. Archives of the class are therefore reported before value references,
        // and value references before custom fields of scene item options.
        static const UseCheck check = [] {
            UseCheck c{"udc", "UserDefineClass.CheckIsUsed ", {}};
            c.rows.push_back({"自定义档案引用", "select count(id) from userdefinedoc where dr=0 and class_id=$1",
                              pub::StatusUDDUsed});
            for (auto& row : ValueRefRows(kTypeUDC)) c.rows.push_back(std::move(row));
            c.rows.push_back({"被现场档案自定义项引用", "select count(id) from sceneitemoption where dr=0 and udc_id=$1",
                              pub::StatusSIOUsed});
            return c;
        }();
        return check;
    }
    // editOther and batchOther are set, so stale edits and stale batch records are logged at
    // information level.
    static constexpr ArchiveTexts texts{
        .check = "UserDefineClass.CheckNameExist query failed",
        .addPrepare = "UserDefineClass Add db.prepare failed",
        .addInsert = "UserDefineClass Add stmt.QueryRow failed",
        .addCommit = "UserDefineClass Add tx.Commit failed",
        .editPrepare = "UserDefineClass.Edit update prepare failed",
        .editExec = "UserDefineClass.Edit stmt.exec failed",
        .editCommit = "UserDefineClass.Edit tx.Commit failed",
        .editOther = "UserDefineClass.Edit failed,Other user are Editing",
        .deletePrepare = "UserDefineClass.Delete db.Prepare failed",
        .deleteExec = "UserDefineClass.Delete stmt.exec failed",
        .deleteCommit = "UserDefineClass.Delete tx.Commit failed",
        .reader = "UserDefineClass.GetUDCInfoByID db.QueryRow failed",
        .listQuery = "GetUDCList failed from database",
        .listRow = "GetUDCList from rows failed",
        .syncLatest = "UDCCache.GetUDCsCache query latest ts failed",
        .syncRows = "UDCCache.GetUDCsCache get Cache from database failed",
        .syncRow = "UDCCache.GetUDCsCache rows.next failed",
        .batchBegin = "DeleteUDCs db.begin failed",
        .batchPrepare = "DeleteUDCs tx.Prepare failed",
        .batchExec = "DeleteUDCs stmt.exec failed",
        .batchCommit = "DeleteUDCs tx.Commit failed",
        .batchOther = "DeleteUDCs other edit",
    };
};

// Instantiates the record's operations here, matching the extern declaration in userDefineClass.h.
template struct Archived<UserDefineClass>;

}  // namespace pg

// The codec and row reader of the records of userDefineClass.h.
template struct codec::Record<pg::UserDefineClass>;
// These match the extern declarations in userDefineClass.h.
template struct codec::Record<pg::ListSync<pg::UserDefineClass>>;
template struct pg::RowReader<pg::UserDefineClass>;
