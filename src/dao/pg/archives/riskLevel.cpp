/*
 * Describes the risklevel table to the shared archive machinery and compiles that machinery's code
 * for risk levels once. ArchiveOf<RiskLevel> supplies the selected columns, the uniqueness query,
 * the insert and update statements with the values bound to them, the document kind, the
 * references that hold back a delete and the log text for each failing step. Archived<RiskLevel>
 * builds the add, edit, delete, read, list and sync operations from these. The explicit
 * instantiations below match the extern declarations in riskLevel.h, so every other file links
 * against this one copy.
 */
#include "dao/pg/archives/riskLevel.h"

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

template <>
struct ArchiveOf<RiskLevel> {
    using Record = RiskLevel;
    static constexpr ArchiveSql sql =
        QV_ARCHIVE_SQL("rl", "risklevel", "id, name, description, color, status, " QV_ARCHIVE_STAMPS);
    // The name fills $1 and $2 takes an id to leave out, so an edit that keeps its own name does
    // not count itself; deleted levels (dr 1) never collide.
    static constexpr Stmt unique{"rl.checkname",
                                 "select count(id) from risklevel where dr=0 and name=$1 and id <> $2"};
    static constexpr pub::ResStatus duplicate = pub::StatusRLNameExist;
    static auto Key(const Record& r) { return std::tie(r.name); }
    // Values fills only $1..$4 in column order; $5, the creator id, is not among them.
    static constexpr Stmt add{"rl.add",
                              "insert into risklevel(name, description, color, status, createuserid) "
                              "values($1,$2,$3,$4,$5) returning id"};
    // The where clause is the change-stamp guard: a stale ts, an unknown id or a deleted row
    // matches no row, the case the editOther text names.
    static constexpr Stmt edit{"rl.edit",
                               "update risklevel set name=$1, description=$2, color=$3, status=$4, modifyuserid=$5, "
                               "modify_time=current_timestamp, ts=current_timestamp where id=$6 and ts=$7 and dr=0"};
    static auto Values(const Record& r) { return std::tie(r.name, r.description, r.color, r.status); }
    static const pub::DocType& Kind() { return pub::DocRL; }
    // A function-local static, built on the first call; each entry pairs a label, a count of live
    // rows in one table that name the level, and the status answered for that reference.
    static const UseCheck& Uses() {
        static const UseCheck check{
            "rl",
            "RiskLevel.CheckIsUsed ",
            {
                {"被执行项目默认值引用", "select count(id) from exectiveitem where dr=0 and risklevel_id=$1",
                 pub::StatusEIDUsed},
                {"被执行模板引用", "select count(id) from exectivetemplate_b where dr=0 and risklevel_id=$1",
                 pub::StatusEITUsed},
                {"被执行单引用", "select count(id) from executedoc_b where dr=0 and risklevel_id=$1",
                 pub::StatusEDUsed},
                {"被问题处理单引用", "select count(id) from disposedoc where dr=0 and risklevel_id=$1",
                 pub::StatusDDUsed},
            }};
        return check;
    }
    static constexpr ArchiveTexts texts{
        .check = "RiskLevel.CheckNameExist query failed",
        .addPrepare = "RiskLevel.Add db.prepare failed",
        .addInsert = "RiskLevel.Add  stmt.QueryRow failed",
        .addCommit = "RiskLevel.Add tx.Commit failed",
        .editPrepare = "RiskLevel.Edit db.Prepare failed",
        .editExec = "RiskLevel.Edit stmt.exec failed",
        .editCommit = "RiskLevel.Edit tx.Commit failed",
        .editOther = "RiskLevel.Edit failed,Other user are Editing",
        .deletePrepare = "RiskLevel.Delete db.Prepare failed",
        .deleteExec = "RiskLevel.Delete stmt.exec failed",
        .deleteCommit = "RiskLevel.Delete tx.Commit failed",
        .reader = "RiskLevel.GetRLInfoByID  db.QueryRow failed",
        .listQuery = "GetRLList db.Query failed",
        .listRow = "GetRLList rows.Scan failed",
        .syncLatest = "RLCache.GetRLCsCache query latest ts failed",
        .syncRows = "RLCache.GetRLCsCache gdb.Query failed",
        .syncRow = "RLCache.GetRLCsCache rows.next failed",
        .batchBegin = "DeleteRLs db.begin failed",
        .batchPrepare = "DeleteRLs tx.Prepare failed",
        .batchExec = "DeleteRLs stmt.exec failed",
        .batchCommit = "DeleteRLs tx.Commit failed",
        .batchOther = "DeleteRLs other edit",
    };
};

// Compiles the generic operations for RiskLevel in this file; riskLevel.h declares them extern.
template struct Archived<RiskLevel>;

}  // namespace pg

// The codec and row reader of the records of riskLevel.h, and the fill of a
// shared link to a risk level.
template pub::ResStatus pg::FillShared<pg::RiskLevel, &pg::RiskLevel::GetRLInfoByID, &pub::DocRL>(
    codec::Shared<pg::RiskLevel>&, std::string&);
template struct codec::Record<pg::RiskLevel>;
template struct codec::Record<pg::ListSync<pg::RiskLevel>>;
template struct pg::RowReader<pg::RiskLevel>;
