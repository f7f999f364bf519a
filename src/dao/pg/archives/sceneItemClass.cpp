/*
 * Registers the scene item class tree with the shared tree machinery by specializing TreeConfig
 * for SimpSIC. It then compiles TreeRecord<SimpSIC> and this header's codecs and row reader once,
 * here. The config supplies the SQL built from the "sic" prefix over the sceneitemclass table, the
 * statuses for a duplicate name, a self-parent and a parent loop, the use check that holds back
 * deletes, and the log texts. TreeOf over this config yields the operations, and SimpSIC's reader
 * forwards to them.
 */
#include "dao/pg/archives/sceneItemClass.h"

#include "dao/pg/archives/dataType.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/core/tree_impl.h"
#include "pkg/codec/codec.h"

namespace pg {

template <>
struct TreeConfig<SimpSIC> {
    using Full = SceneItemClass;
    using Simp = SimpSIC;
    static constexpr TreeSql sql = QV_TREE_SQL("sic", "sceneitemclass");
    static constexpr pub::ResStatus duplicate = pub::StatusSICNameExist;
    static constexpr pub::ResStatus fatherSelf = pub::StatusSICFatherSelf;
    static constexpr pub::ResStatus fatherCircle = pub::StatusSICFatherCircle;
    static const pub::DocType& Kind() { return pub::DocSimpSIC; }
    static const UseCheck& Uses() {
        // The check is built on the first call only, as a function-local static, so every later
        // call returns the same rows. It starts with two fixed counts: child classes whose
        // fatherid is this id, and live scene items whose class_id is this id.
        static const UseCheck check = [] {
            UseCheck c{"sic",
                       "SceneItemClass.CheckIsUsed ",
                       {
                           {"下级类别", "select count(id) from sceneitemclass where dr=0 and fatherid=$1",
                            pub::StatusSICLowLevelExist},
                           {"被现场档案引用", "select count(id) from sceneitem where dr=0 and class_id=$1",
                            pub::StatusSIUsed},
                       }};
            // The rows for value references of type kTypeSIC come after the two fixed rows. Each
            // row is moved out of the temporary vector that ValueRefRows returns.
            for (auto& row : ValueRefRows(kTypeSIC)) c.rows.push_back(std::move(row));
            return c;
        }();
        return check;
    }
    static constexpr const char* simpListQuery = "GetSimpSICList db.Query failed";
    static constexpr const char* simpListRow = "GetSimpSICList row.Next failed";
    // editOther is null, so a stale edit is not logged. deleteOther and batchOtherTail are set, so
    // a batch's stale-record line reads batchOther, then the record's label, then this tail.
    static constexpr ArchiveTexts texts{
        .check = "SceneItemClass.CheckNameExist query failed",
        .addPrepare = "SceneItemClass.Add db.Prepare failed",
        .addInsert = "SceneItemClass.Add stmt.QueryRow failed",
        .addCommit = "SceneItemClass.Add tx.Commit failed",
        .editPrepare = "SceneItemClass.Edit db.Prepare failed",
        .editExec = "SceneItemClass.Edit stmt.Exec failed",
        .editCommit = "SceneItemClass.Edit tx.Commit failed",
        .editOther = nullptr,
        .deletePrepare = "SceneItemClass.Delete db.Prepare failed",
        .deleteExec = "SceneItemClass.Delete stmt.Exec failed",
        .deleteCommit = "SceneItemClass.Delete tx.Commit failed",
        .reader = "GetSSICInfoByID db.QueryRow from database failed",
        .listQuery = "GetSICList db.Query failed",
        .listRow = "GetSICList row.Next failed",
        .syncLatest = "SICCache.GetSimpSICCache query latest ts failed",
        .syncRows = "SICCache.GetSimpSICCache get cache from database failed",
        .syncRow = "SICCache.GetSimpSICCache rows.Next() failed",
        .batchBegin = "DeleteSICs db.Begin failed",
        .batchPrepare = "DeleteSICs Delete prepare failed",
        .batchExec = "DeleteSICs stmt.Exec failed",
        .batchCommit = "DeleteSICs tx.Commit failed",
        .batchOther = "DeleteSICs: ",
        .deleteOther = "SceneItemClass.Delete Other User Edit",
        .batchOtherTail = " other user eidting",
    };
};
// Compiles the SceneItemClass operations in this file, after the config they read has been
// defined.
template struct TreeRecord<SimpSIC>;

namespace {
using SIC = TreeOf<TreeConfig<SimpSIC>>;
}  // namespace

// The read goes through the simple record type SIC::Simp, whose parent is held only as an id.
pub::ResStatus SimpSIC::GetSSICInfoByID(std::string& err) { return archive::Read<SIC::Simp>(*this, err); }

}  // namespace pg

// The codec and row reader of the records of sceneItemClass.h.
template struct codec::Record<pg::SimpSIC>;
// Each of these instantiations matches an extern declaration in sceneItemClass.h, so files that
// include that header do not compile them again.
template struct codec::Record<pg::ListSync<pg::SimpSIC>>;
template struct codec::Record<pg::SceneItemClass>;
template struct pg::RowReader<pg::SimpSIC>;
