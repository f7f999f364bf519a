/*
 * Configures the generic tree record for document classes. TreeConfig<SimpDocClass> gives the
 * statements of the documentclass table, the statuses for a duplicate name, a class as its own
 * parent and a parent loop, the use checks that must pass before a class is deleted, and every log
 * text. TreeRecord and TreeOf build the class operations from this configuration. SimpDocClass
 * reads itself through the archive reader of that tree.
 */
#include "dao/pg/library/documentClass.h"

#include "dao/pg/core/rowreader.h"
#include "dao/pg/core/tree_impl.h"
#include "pkg/codec/codec.h"

namespace pg {

template <>
struct TreeConfig<SimpDocClass> {
    using Full = DocumentClass;
    using Simp = SimpDocClass;
    // The statements are built from the "dc" prefix and the documentclass table.
    static constexpr TreeSql sql = QV_TREE_SQL("dc", "documentclass");
    // Returned for a duplicate class name.
    static constexpr pub::ResStatus duplicate = pub::StatusDCNameExist;
    // Returned when a class names itself as its parent.
    static constexpr pub::ResStatus fatherSelf = pub::StatusDCFatherSelf;
    // Document classes share the loop status of executive item classes.
    static constexpr pub::ResStatus fatherCircle = pub::StatusEICFatherCircle;
    // The cache kind of the simple class records.
    static const pub::DocType& Kind() { return pub::DocSimpDC; }
    // Built once on the first call; each entry names a live-row count on $1, either live child
    // classes or live documents of the class, and the status tied to it.
    static const UseCheck& Uses() {
        static const UseCheck check{
            "dc",
            "DocumentClass.CheckIsUsed ",
            {
                {"下级类别", "select count(id) from documentclass where dr=0 and fatherid=$1", pub::StatusDCLowLevelExist},
                {"被文档引用", "select count(id) from document where dr=0 and dc_id=$1", pub::StatusDocumentUsed},
            }};
        return check;
    }
    static constexpr const char* simpListQuery = "GetSimpDCList db.Query failed";
    static constexpr const char* simpListRow = "GetSimpDCList row.Next failed";
    // A nullptr editOther leaves that case without a text of its own.
    static constexpr ArchiveTexts texts{
        .check = "DocumentClass.CheckNameExist query failed",
        .addPrepare = "DocumentClass.Add db.Prepare failed",
        .addInsert = "DocumentClass.Add stmt.QueryRow failed",
        .addCommit = "DocumentClass.Add tx.Commit failed",
        .editPrepare = "DocumentClass.Edit db.Prepare failed",
        .editExec = "DocumentClass.Edit db.Exec failed",
        .editCommit = "DocumentClass.Edit tx.Commit failed",
        .editOther = nullptr,
        .deletePrepare = "DocumentClass.Delete db.Prepare failed",
        .deleteExec = "DocumentClass.Delete stmt.Exec failed",
        .deleteCommit = "DocumentClass.Delete tx.Commit failed",
        .reader = "GetSDCInfoByID db.QueryRow from database failed",
        .listQuery = "GetDCList db.Query failed",
        .listRow = "GetDCList row.Next failed",
        .syncLatest = "SimpDCCache.GetSimpDCCache query latest ts failed",
        .syncRows = "SimpDCCache.GetSimpDCCache get cache from database failed",
        .syncRow = "SimpDCCache.GetSimpDCCache rows.Next() failed",
        .batchBegin = "DeleteDCs db.Begin failed",
        .batchPrepare = "DeleteDCs Delete prepare failed",
        .batchExec = "DeleteDCs stmt.Exec failed",
        .batchCommit = "DeleteDCs tx.Commit failed",
        .batchOther = "DeleteDCs: ",
        .deleteOther = "DocumentClass.Delete Other User Edit",
        .batchOtherTail = " other user eidting",
    };
};
// DocumentClass is compiled here once, with the configuration above.
template struct TreeRecord<SimpDocClass>;

namespace {
using DC = TreeOf<TreeConfig<SimpDocClass>>;
}  // namespace

// Reads through the tree's archive reader and so through its record cache.
pub::ResStatus SimpDocClass::GetSDCInfoByID(std::string& err) { return archive::Read<DC::Simp>(*this, err); }

}  // namespace pg

// The codec and row reader of the records of documentClass.h.
template struct codec::Record<pg::SimpDocClass>;
template struct codec::Record<pg::ListSync<pg::SimpDocClass>>;
template struct codec::Record<pg::DocumentClass>;
template struct pg::RowReader<pg::SimpDocClass>;
