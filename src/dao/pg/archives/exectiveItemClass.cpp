/*
 * Fits executive item classes to the generic tree code by specializing TreeConfig. The
 * specialization supplies the tree SQL, the name and parent-loop statuses, the document kind, the
 * use check and the log texts. The use check covers child classes and items filed under the class.
 * It then appends the six value-reference rows for picker type 540, because an item value of that
 * type holds a class id. TreeRecord<SimpEIClass> is instantiated here against this configuration.
 * GetEICInfoByID reads one class through the generic archive reader.
 */
#include "dao/pg/archives/exectiveItemClass.h"

#include "dao/pg/archives/dataType.h"
#include "dao/pg/core/rowreader.h"
#include "dao/pg/core/tree_impl.h"
#include "pkg/codec/codec.h"

namespace pg {

// The tree templates read every member of this specialization. The texts are what they log at each
// failing step.
template <>
struct TreeConfig<SimpEIClass> {
    using Full = ExectiveItemClass;
    using Simp = SimpEIClass;
    static constexpr TreeSql sql = QV_TREE_SQL("eic", "exectiveitemclass");
    static constexpr pub::ResStatus duplicate = pub::StatusEICNameExist;
    static constexpr pub::ResStatus fatherSelf = pub::StatusEICFatherSelf;
    static constexpr pub::ResStatus fatherCircle = pub::StatusEICFatherCircle;
    static const pub::DocType& Kind() { return pub::DocSimpEIC; }
    // A lambda builds the check on first use, because the picker rows come from ValueRefRows at
    // run time and cannot sit in a constant initializer. A function-local static is initialized
    // once, even under concurrent first calls.
    static const UseCheck& Uses() {
        static const UseCheck check = [] {
            UseCheck c{"eic",
                       "ExectiveItemClass.CheckIsUsed ",
                       {
                           {"下级类别", "select count(id) from exectiveitemclass where dr=0 and fatherid=$1",
                            pub::StatusEICLowLevelExist},
                           {"被执行项目引用", "select count(id) from exectiveitem where dr=0 and class_id=$1",
                            pub::StatusEIDUsed},
                       }};
            // The six picker rows follow the two direct checks (children, then items) in the row
            // order.
            for (auto& row : ValueRefRows(kTypeEIC)) c.rows.push_back(std::move(row));
            return c;
        }();
        return check;
    }
    static constexpr const char* simpListQuery = "GetSimpEICList db.Query failed";
    static constexpr const char* simpListRow = "GetSimpEICList row.Next failed";
    static constexpr ArchiveTexts texts{
        .check = "ExectiveItemClass.CheckNameExist query failed",
        .addPrepare = "ExectiveItemClass.Add db.Prepare failed",
        .addInsert = "ExectiveItemClass.Add stmt.QueryRow failed",
        .addCommit = "ExectiveItemClass.Add tx.Commit failed",
        .editPrepare = "ExectiveItemClass.Edit db.Prepare failed",
        .editExec = "ExectiveItemClass.Edit stmt.Exec failed",
        .editCommit = "ExectiveItemClass.Edit tx.Commit failed",
        .editOther = nullptr,
        .deletePrepare = "ExectiveItemClass.Delete db.Prepare failed",
        .deleteExec = "ExectiveItemClass.Delete stmt.Exec failed",
        .deleteCommit = "ExectiveItemClass.Delete tx.Commit failed",
        .reader = "GetEICInfoByID db.QueryRow from database failed",
        .listQuery = "GetEICList db.Query failed",
        .listRow = "GetEICList row.Next failed",
        .syncLatest = "SimpEICCache.GetSimpEICCache query latest ts failed",
        .syncRows = "SimpEICCache.GetSimpEICCache get cache from database failed",
        .syncRow = "SimpEICCache.GetSimpEICCache rows.Next() failed",
        .batchBegin = "DeleteEICs db.Begin failed",
        .batchPrepare = "DeleteEICs Delete prepare failed",
        .batchExec = "DeleteEICs stmt.Exec failed",
        .batchCommit = "DeleteEICs tx.Commit failed",
        .batchOther = "DeleteEICs ",
        .deleteOther = "ExectiveItemClass.Delete Other User Edit",
        .batchOtherTail = " other user eidting",
    };
};
// This explicit instantiation compiles the full class record's tree code against the configuration
// above.
template struct TreeRecord<SimpEIClass>;

namespace {
using EIC = TreeOf<TreeConfig<SimpEIClass>>;
}  // namespace

// GetEICInfoByID reads through archive::Read for the tree's simple record, which fills *this from
// the id already set.
pub::ResStatus SimpEIClass::GetEICInfoByID(std::string& err) { return archive::Read<EIC::Simp>(*this, err); }

}  // namespace pg

// The codec and row reader of the records of exectiveItemClass.h.
template struct codec::Record<pg::SimpEIClass>;
// A shared instantiation of the sync list of classes sits beside the records' own.
template struct codec::Record<pg::ListSync<pg::SimpEIClass>>;
template struct codec::Record<pg::ExectiveItemClass>;
template struct pg::RowReader<pg::SimpEIClass>;
