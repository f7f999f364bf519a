#pragma once
// Archives: master-data tables that all behave alike. A record has a unique
// name or code among live rows, an edit guarded by its change stamp `ts`, a
// soft delete (dr = 1) behind a use check, an all-or-none batch delete, a
// plain list, an incremental sync and a reader through the record cache.
// An archive states only what is its own, in a declaration struct in its
// .cpp file; archive_impl.h (included by those .cpp files alone) holds the
// operations. The vocabulary of a declaration is here:
//
//   struct RLArchive {
//       using Record = RiskLevel;
//       // byid, list, synclatest, syncrows, delete and the table lock.
//       static constexpr ArchiveSql sql = QV_ARCHIVE_SQL("rl", "risklevel", RL_COLUMNS);
//       // The unique check: Key(r)'s values as $1.., the record's own id
//       // last (0 on add). Scope per class: put the class id in the key.
//       static constexpr Stmt unique{"rl.checkname",
//           "select count(id) from risklevel where dr=0 and name=$1 and id<>$2"};
//       static constexpr pub::ResStatus duplicate = pub::StatusRLNameExist;
//       static auto Key(const Record& r) { return std::tie(r.name); }
//       // Values(r) as $1.., then createuserid.
//       static constexpr Stmt add{"rl.add", "insert into risklevel(name, ..., createuserid) values($1,..) returning id"};
//       // Values(r) as $1.., then modifyuserid, id, ts.
//       static constexpr Stmt edit{"rl.edit", "update risklevel set name=$1, ..., modifyuserid=$5, "
//           "modify_time=current_timestamp, ts=current_timestamp where id=$6 and ts=$7 and dr=0"};
//       static auto Values(const Record& r) { return std::tie(r.name, r.description, r.color, r.status); }
//       static const pub::DocType& Kind() { return pub::DocRL; }
//       static const UseCheck& Uses() { return RLUseCheck(); }
//       static constexpr ArchiveTexts texts{...};
//   };
//
// Optional members, used when present:
//   static const UseCheck& Uses()            the use check before a delete (none: deletes
//                                            are held back by nothing but the stamp)
//   static auto AddValues(const Record&)     values of the insert when they differ from Values
//   using Memo = struct : ArchiveMemo {...}  what one list, sync or read keeps between rows
//   static pub::ResStatus Fill(Record&, Memo&, std::string& err)
//                                            fills the links of a row read from the table
//                                            (default: creator and modifier)
//   static pub::ResStatus CheckFirst(pqxx::transaction_base&, const Record&, Write, std::string& err)
//                                            checks of a write that answer before the unique
//                                            check, under the table lock; a refusal writes nothing
//   static pub::ResStatus CheckLinks(pqxx::transaction_base&, const Record&, Write, std::string& err)
//                                            linked ids of a write, under the table lock
//                                            after the unique check; a refusal writes nothing
//   static std::string Label(const Record&)  names a record in the batch's stale-record line
//   static pub::ResStatus AfterWrite(pqxx::transaction_base&, const Record&, Write, const char*& step)
//                                            further writes (and their checks) of the same
//                                            transaction after the record's own, each setting
//                                            `step` to its log text; a status other than 0 is
//                                            a refusal that writes nothing
//   static void AfterCommit(const Record&, Write)
//   static void Aborted(Record&)             an add that failed on the database once its
//                                            transaction began (not a refusal)
//   static void AfterDelete(const Record&)   after a delete's commit and cache drop
//   static void AfterBatchDelete(int32_t id) after a batch delete's commit, for each record
//   static void DeleteOther(const Record&)   logs a stale or deleted record on delete, in
//                                            place of the text deleteOther
//   static constexpr pub::ResStatus deleteFailed = ...;
//                                            the answer of a delete's (and a batch's) database
//                                            failure (default 90902)
//   static constexpr FileTable files = FileTable::TrainCourse;
//                                            the record's `files` (an optional list of
//                                            VoucherFile) are its attachments in that table:
//                                            every posted one stored by an add, reconciled
//                                            by an edit, the posted ones removed with a
//                                            delete, the live ones read with the record
//                                            (null when none); texts addFile.. readerFiles
//   static constexpr bool creatorOnly = true;
//                                            edit and delete only by the stored creator of
//                                            the live record (else 10001, nothing written);
//                                            a delete's use check answers first
//   static constexpr Stmt current{...}       $1 the id, $2 the ts read: counts the row when
//                                            unchanged; the reader then drops a copy it stored
//                                            while a write committed (the writer's drop came first)
//
// An archive whose records have rows (a header with its lines, such as a
// template) adds these; every write then covers the header and its rows in
// one transaction, the lists and the sync read the rows of each live header,
// and the record's `body` (std::optional<std::vector<Row>>, null where
// nothing read it) carries them:
//   using Row = TemplateRow;
//   // body, remove, removeRest and live over the row table.
//   static constexpr ArchiveRowSql rowSql = QV_ARCHIVE_ROW_SQL("eit.row", "template_b", ROW_COLUMNS);
//   // RowValues(row) as $1.., then hid, createuserid, modifyuserid; returning id.
//   static constexpr Stmt rowAdd{...};
//   // RowValues(row) as $1.., then modifyuserid, dr, id, hid, ts; guarded by
//   // id, hid, ts and dr = 0.
//   static constexpr Stmt rowEdit{...};
//   static auto RowValues(const Row&);
//   static constexpr ArchiveRowTexts rowTexts{...};
// and optionally
//   static pub::ResStatus FillRow(Row&, Memo&, std::string& err)
//                                            (default: creator and modifier)
//   static pub::ResStatus CheckRowLinks(pqxx::transaction_base&, const Row&, std::string& err)
// Rules of such an archive: add and edit refuse a record without rows
// (90906); an edit inserts rows with id 0 and updates (or, with dr 1,
// removes) the others, each guarded by its own ts and by the header's id, and
// is refused (90906) when it would leave the header without a live row; a
// delete removes the rows it carries (each guarded the same way) and then
// every other live row of the header.
//
// A plain archive names its declaration ArchiveOf<Record> and derives its
// record from Archived<Record>: the record then has every operation without
// a line of its own, and its .cpp instantiates them once:
//   struct RiskLevel : Archived<RiskLevel> { ... };     (header)
//   extern template struct Archived<RiskLevel>;         (header)
//   template <> struct ArchiveOf<RiskLevel> { ... };     (.cpp)
//   template struct Archived<RiskLevel>;                 (.cpp)
// An archive whose operations differ keeps one-line forwarders instead:
//   pub::ResStatus Role::Add(std::string& err) { return archive::Add<RoleArchive>(*this, err); }
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dao/pg/core/listsync.h"
#include "dao/pg/core/stmt.h"
#include "dao/pg/core/usecheck.h"
#include "dao/pg/core/voucherFile.h"
#include "pub/code.h"
#include "pub/doctype.h"

namespace codec {
template <class R>
class Shared;
}  // namespace codec

namespace pg {

// The statements every archive runs the same way.
// An archive whose records are not read, listed or synced by the machine
// leaves those statements out.
struct ArchiveSql {
    Stmt byId{};        // $1 the id; deleted rows too
    Stmt list{};        // the live rows, newest change first
    Stmt syncLatest{};  // $1 queryts: the newest ts after it
    Stmt syncRows{};    // $1 queryts: the rows changed after it, deleted ones too, newest first
    Stmt remove{};      // $1 the acting user, $2 the id, $3 the posted ts
    Stmt lock{};        // the unique check and the write it guards run one at a time
    Stmt owner{};       // $1 the id: the stored creator of the live record
};

// Builds them from the statement-name prefix, the table and the selected
// columns (string literals: the SQL stays constant text).
#define QV_ARCHIVE_SQL(KEY, TABLE, COLUMNS) QV_ARCHIVE_SQL_FROM(KEY, TABLE, TABLE, COLUMNS)

// The same, with the reads (by id, list, sync rows) selecting from FROM: the
// table joined to what its columns need besides it, such as counts of other
// tables grouped once. The table's own columns stay unqualified, so what
// FROM joins names none of id, dr and ts.
#define QV_ARCHIVE_SQL_FROM(KEY, TABLE, FROM, COLUMNS)                                                          \
    ::pg::ArchiveSql {                                                                                          \
        {KEY ".byid", "select " COLUMNS " from " FROM " where id=$1"},                                         \
            {KEY ".list", "select " COLUMNS " from " FROM " where dr=0 order by ts desc"},                     \
            {KEY ".synclatest", "select ts from " TABLE " where ts > $1 order by ts desc limit(1)"},           \
            {KEY ".syncrows", "select " COLUMNS " from " FROM " where ts > $1 order by ts desc"},              \
            {KEY ".delete", "update " TABLE " set dr=1, modifyuserid=$1, modify_time=current_timestamp, "      \
                            "ts=current_timestamp where id=$2 and dr=0 and ts=$3"},                            \
            {KEY ".lock", "select pg_advisory_xact_lock(hashtext('" TABLE "'))"},                              \
            {KEY ".owner", "select createuserid from " TABLE " where id=$1 and dr=0"},                         \
    }

// The columns every archive row ends with, as the record names them.
#define QV_ARCHIVE_STAMPS                                                                          \
    "create_time as createdate, createuserid as \"createuser.id\", modifyuserid as \"modifyuser.id\", " \
    "modify_time as modifydate, ts, dr"

// The log texts of an archive, one per step that can fail. Error level,
// with the field `error`, unless marked.
struct ArchiveTexts {
    const char* check;          // the unique check's count
    const char* addPrepare;     // add: begin, lock and the links check
    const char* addInsert;      // add: the insert
    const char* addCommit;
    const char* editPrepare;    // edit: begin, lock and the links check
    const char* editExec;       // edit: the update
    const char* editCommit;
    const char* editOther;      // edit of a stale or deleted record (information; null: not logged)
    const char* deletePrepare;  // delete: begin
    const char* deleteExec;     // delete: the update
    const char* deleteCommit;
    const char* reader;         // reader: no row, or the read failed
    const char* listQuery;
    const char* listRow;
    const char* syncLatest;
    const char* syncRows;
    const char* syncRow;
    const char* batchBegin;
    const char* batchPrepare;
    const char* batchExec;
    const char* batchCommit;
    const char* batchOther;  // a stale record in a batch (information); null: not logged
    // Archives with attachments or a creator test only.
    const char* owner = nullptr;         // the creator test's read
    const char* addFile = nullptr;       // add: an attachment insert
    const char* editFileUpdate = nullptr;
    const char* editFileInsert = nullptr;
    const char* deleteFile = nullptr;    // delete: a posted attachment
    const char* batchFile = nullptr;     // batch: a posted attachment
    const char* readerFiles = nullptr;   // reader: the attachments' query
    // Optional: a stale or deleted record on delete (information), and the
    // tail of a batch's stale-record line that names the record: batchOther,
    // the record's Label, then this.
    const char* deleteOther = nullptr;
    const char* batchOtherTail = nullptr;
    // Optional: the tail of a batch's failed-update line that names the
    // record (batchExec, the record's Label, then this), and the lock's text
    // where it differs from the prepare's.
    const char* batchExecTail = nullptr;
    const char* lock = nullptr;
};

// The statements over the rows of an archive with rows.
struct ArchiveRowSql {
    Stmt body;        // $1 the header id: its live rows in their order
    Stmt remove;      // $1 the acting user, $2 the row id, $3 the header id, $4 the posted ts
    Stmt removeRest;  // $1 the acting user, $2 the header id: every live row left
    Stmt live;        // $1 the header id: how many live rows it has
    Stmt bodies;      // $1 header ids (int[]): their live rows, by header and in their order
};

// Built from the statement-name prefix, the row table and its selected
// columns (`hid` among them); rows come in the order of `rownumber`.
#define QV_ARCHIVE_ROW_SQL(KEY, TABLE, COLUMNS)                                                              \
    ::pg::ArchiveRowSql {                                                                                    \
        {KEY ".body", "select " COLUMNS " from " TABLE " where dr=0 and hid=$1 order by rownumber"},        \
            {KEY ".delete", "update " TABLE " set dr=1, modifyuserid=$1, modify_time=current_timestamp, "   \
                            "ts=current_timestamp where id=$2 and hid=$3 and dr=0 and ts=$4"},              \
            {KEY ".deleterest", "update " TABLE " set dr=1, modifyuserid=$1, modify_time=current_timestamp, " \
                                "ts=current_timestamp where hid=$2 and dr=0"},                              \
            {KEY ".live", "select count(id) from " TABLE " where dr=0 and hid=$1"},                         \
            {KEY ".bodies", "select " COLUMNS " from " TABLE                                                 \
                            " where dr=0 and hid=any($1::int[]) order by hid, rownumber"},                  \
    }

// The log texts of the row steps (error level, with the field `error`).
struct ArchiveRowTexts {
    const char* bodyQuery;      // reading a header's rows
    const char* bodyRow;
    const char* addRow;         // add: a row's insert
    const char* editRowInsert;  // edit: a new row's insert
    const char* editRowUpdate;  // edit: a row's update
    const char* editLive;       // edit: counting the rows left live
    const char* deleteRow;      // delete: a row's removal
    const char* batchRow;       // batch delete: a row's removal
};

// The declaration of the plain archive whose record is R (see above).
template <class R>
struct ArchiveOf;

// The operations of a plain archive's record R, run from ArchiveOf<R> by
// archive_impl.h.
template <class R>
struct Archived {
    // Unique check, links check, insert (creator = createuser.id); sets id:
    // 0, the duplicate status, 90902.
    pub::ResStatus Add(std::string& err);
    // The update under the change-stamp guard: 0, the duplicate status, 10001, 90902.
    pub::ResStatus Edit(std::string& err);
    // Marks it deleted after the use check: 0, a use status, 10001, 90902.
    pub::ResStatus Delete(std::string& err);
    // 0 when no other live record has the key, the duplicate status when one has, 90902.
    pub::ResStatus CheckUnique(std::string& err) const;
    // 0, or the status of the first reference found, or 90902.
    pub::ResStatus CheckUsed(std::string& err) const;
    // Fills the record whose id is set (deleted ones too) through the record
    // cache: 0, 90902 when no row has the id, or a fill's status.
    pub::ResStatus Read(std::string& err);
    void DelFromLocalCache() const;
    // The live records, the latest change first (90904 and none when empty).
    static std::pair<std::vector<R>, pub::ResStatus> List(std::string& err);
    // Deletes every record of the list in one transaction, or none.
    static pub::ResStatus DeleteMany(const std::vector<R>& records, int32_t modifyUserId, std::string& err);
    // The list sync from s.queryts.
    static pub::ResStatus Sync(ListSync<R>& s, std::string& err);
};

// Fills a shared link to a record R through its reader, R's cache kind
// (when it has one) and the process's copies; the body is in archive_impl.h.
// A record that other entities link to compiles its fill once, in its own
// .cpp, and the files that fill those links compile a call:
//   extern template pub::ResStatus pg::FillShared<pg::SceneItem, &pg::SceneItem::GetInfoByID, &pub::DocSI>(
//       codec::Shared<pg::SceneItem>&, std::string&);                       (header)
//   template pub::ResStatus pg::FillShared<...>(...);                       (.cpp)
template <class R, pub::ResStatus (R::*Reader)(std::string&), const pub::DocType* Kind = nullptr>
pub::ResStatus FillShared(codec::Shared<R>& r, std::string& err);

}  // namespace pg
