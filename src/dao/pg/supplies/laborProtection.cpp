/*
 * Tells the Archived template how to store labour-protection articles, compiles it here, and
 * compiles the codec and row-reader templates that laborProtection.h declares extern. The
 * ArchiveOf specialization supplies everything that template reads: the table and column list, the
 * code-uniqueness query and its status, the add and edit statements with their value tuple, the
 * document kind and the log texts.
 */
#include "dao/pg/supplies/laborProtection.h"

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

template <>
struct ArchiveOf<LaborProtection> {
    using Record = LaborProtection;
    static constexpr ArchiveSql sql = QV_ARCHIVE_SQL(
        "lp", "laborprotection", "id, code, name, model, unit, description, " QV_ARCHIVE_STAMPS);
    // $2 is the record's own id, so an edit that keeps an article's code does not count the
    // article against itself.
    static constexpr Stmt unique{"lp.checkcode",
                                 "select count(id) from laborprotection where dr=0 and code=$1 and id <> $2"};
    static constexpr pub::ResStatus duplicate = pub::StatusLPCodeExist;
    // Only the code takes part in the uniqueness check and is bound as $1 of the query above.
    static auto Key(const Record& r) { return std::tie(r.code); }
    // Every text column is written as posted: an empty unit stays empty.
    static constexpr Stmt add{"lp.add",
                              "insert into laborprotection(code, name, model, unit, description, createuserid) "
                              "values($1,$2,$3,$4,$5,$6) returning id"};
    // The guard on ts and dr=0 makes an edit match no row when the article was changed after it
    // was read, or was deleted. Setting ts anew means a second edit under the old ts misses too.
    static constexpr Stmt edit{"lp.edit",
                               "update laborprotection set code=$1, name=$2, model=$3, unit=$4, description=$5, "
                               "modifyuserid=$6, modify_time=current_timestamp, ts=current_timestamp "
                               "where id=$7 and ts=$8 and dr=0"};
    // The order must match $1..$5 of both add and edit. The user id and, for edit, the id and ts
    // are bound after this tuple, as $6 onward.
    static auto Values(const Record& r) { return std::tie(r.code, r.name, r.model, r.unit, r.description); }
    static const pub::DocType& Kind() { return pub::DocLP; }
    // No Uses(): quota and voucher rows go on naming a deleted article.
    static constexpr ArchiveTexts texts{
        .check = "LaborProtection.CheckCodeExist query failed",
        .addPrepare = "LaborProtection.Add db.Begin failed",
        .addInsert = "LaborProtection.Add db.QueryRow failed",
        .addCommit = "LaborProtection.Add tx.Commit failed",
        .editPrepare = "LaborProtection.Edit db.Begin failed",
        .editExec = "LaborProtection.Edit db.exec failed",
        .editCommit = "LaborProtection.Edit tx.Commit failed",
        .editOther = "LaborProtection.Edit failed,Other user are Editing",
        .deletePrepare = "LaborProtection.Delete db.Begin failed",
        .deleteExec = "LaborProtection.Delete db.exec failed",
        .deleteCommit = "LaborProtection.Delete tx.Commit failed",
        .reader = "LaborProtection.GetInfoByID db.QueryRow failed",
        .listQuery = "GetLPList failed from database",
        .listRow = "GetLPList from rows failed",
        .syncLatest = "LPCache.GetLPsCache query latest ts failed",
        .syncRows = "LPCache.GetLPsCache  get Cache from database failed",
        .syncRow = "LPCache.GetLPsCache rows.next failed",
        .batchBegin = "DeleteLPs db.begin failed",
        .batchPrepare = "DeleteLPs tx.Prepare failed",
        .batchExec = "DeleteLPs stmt.exec failed",
        .batchCommit = "DeleteLPs tx.Commit failed",
        .batchOther = "DeleteLPs other edit",
    };
};

// Explicit instantiation compiles the Archived members once, in this file, to match the extern
// declaration in the header.
template struct Archived<LaborProtection>;

}  // namespace pg

// The codec and row reader of the records of laborProtection.h.
template struct codec::Record<pg::LaborProtection>;
template struct codec::Record<pg::ListSync<pg::LaborProtection>>;
template struct pg::RowReader<pg::LaborProtection>;
