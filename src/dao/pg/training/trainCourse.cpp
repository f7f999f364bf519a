/*
 * Binds the training-course record to the generic archive routines through a trait struct, and
 * builds the course list with AppendCachedList. The trait struct gives the templates their
 * statements, value tuples, file table, use check and step labels, and each TrainCourse member
 * forwards to one template. GetTCList hands AppendCachedList the live-id statement, the list
 * labels and a reader callback. The callback, AppendRead, reads a course through GetDetailByID and
 * appends its encoding. The explicit instantiations at the end compile the codec and row reader
 * that the header declares extern.
 */
#include "dao/pg/training/trainCourse.h"

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/cachedList.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// Live courses (dr=0), latest ts first; the list keeps this order.
constexpr Stmt kLiveIDs{"tc.listids", "select id from traincourse where dr=0 order by ts desc"};

struct TCArchive {
    using Record = TrainCourse;
    static constexpr ArchiveSql sql = QV_ARCHIVE_SQL(
        "tc", "traincourse", "id, code, name, classhour, isexamine, description, " QV_ARCHIVE_STAMPS);
    // $1 is the name from Key and $2 excludes one id, so a course compared against itself does not
    // count as a clash.
    static constexpr Stmt unique{"tc.checkname",
                                "select count(id) from traincourse where dr=0 and name=$1 and id <> $2"};
    static constexpr pub::ResStatus duplicate = pub::StatusTCNameExist;
    static auto Key(const Record& r) { return std::tie(r.name); }
    // An add leaves the code at its default: the catalogue numbers courses itself.
    static constexpr Stmt add{"tc.add",
                              "insert into traincourse(name, classhour, isexamine, description, createuserid) "
                              "values($1,$2,$3,$4,$5) returning id"};
    // Fills four of add's five placeholders; createuserid is bound outside this tuple, and code is
    // never inserted here.
    static auto AddValues(const Record& r) { return std::tie(r.name, r.classhour, r.isexamine, r.description); }
    // Matches only a live row still carrying the ts the caller read ($8), so a stale edit updates
    // nothing; ts is renewed on success.
    static constexpr Stmt edit{"tc.edit",
                               "update traincourse set code=$1, name=$2, classhour=$3, isexamine=$4, description=$5, "
                               "modifyuserid=$6, modify_time=current_timestamp, ts=current_timestamp "
                               "where id=$7 and ts=$8 and dr=0"};
    static auto Values(const Record& r) {
        return std::tie(r.code, r.name, r.classhour, r.isexamine, r.description);
    }
    static constexpr FileTable files = FileTable::TrainCourse;
    static constexpr bool creatorOnly = true;
    static const pub::DocType& Kind() { return pub::DocTC; }
    static const UseCheck& Uses() { return TCUseCheck(); }
    static constexpr ArchiveTexts texts{
        .check = "TrainCourse.CheckNameExist query failed",
        .addPrepare = "TrainCourse.Add db.Begin failed",
        .addInsert = "TrainCourse.Add tx.QueryRow failed",
        .addCommit = "TrainCourse.Add tx.Commit failed",
        .editPrepare = "TrainCourse.Edit db.Begin() failed",
        .editExec = "TrainCourse.Edit tx.Exec(editDocSql) failed",
        .editCommit = "TrainCourse.Edit tx.Commit failed",
        .editOther = "TrainCourse.Edit other edit",
        .deletePrepare = "TrainCourse.Delete db.Begin() failed",
        .deleteExec = "TrainCourse.Delete tx.Exec(delDocSql) failed",
        .deleteCommit = "TrainCourse.Delete tx.Commit failed",
        .reader = "TrainCourse.GetDetailByID db.QueryRow  failed",
        .listQuery = "GetTCList db.Query failed",
        .listRow = "GetTCList row.Next failed",
        .syncLatest = "TCCache.GetTCCache query latest ts failed",
        .syncRows = "TCCache.GetTCCache get cache from database failed",
        .syncRow = "TCCache.GetTCCache rows.Next() failed",
        .batchBegin = "DeleteTCs db.Begin failed",
        .batchPrepare = "DeleteTCs tx.Prepare(delDocSql) failed",
        .batchExec = "DeleteTCs docStmt.Exec failed",
        .batchCommit = "DeleteTCs tx.Commit failed",
        .batchOther = "DeleteTCs other edit",
        .owner = "TrainCourse creator query failed",
        .addFile = "TrainCourse.Add  fileStmt.QueryRow failed",
        .editFileUpdate = "TrainCourse.Edit  updateFileRes.Exec() failed",
        .editFileInsert = "TrainCourse.Edit addFileStmt.QueryRow failed",
        .deleteFile = "TrainCourse.Delete delFileStmt.Exec failed",
        .batchFile = "DeleteTCs fileStmt.Exec failed",
        .readerFiles = "traincourse.GetDetailByID db.Query(files) failed",
    };
};

}  // namespace

// Each member only passes the course and TCArchive to an archive template.
pub::ResStatus TrainCourse::Add(std::string& err) { return archive::Add<TCArchive>(*this, err); }
pub::ResStatus TrainCourse::Edit(std::string& err) { return archive::Edit<TCArchive>(*this, err); }
pub::ResStatus TrainCourse::Delete(std::string& err) { return archive::Delete<TCArchive>(*this, err); }
pub::ResStatus TrainCourse::CheckNameExist(std::string& err) const {
    return archive::CheckUnique<TCArchive>(*this, err);
}
pub::ResStatus TrainCourse::CheckIsUsed(std::string& err) const { return archive::CheckUsed<TCArchive>(*this, err); }
pub::ResStatus TrainCourse::GetDetailByID(std::string& err) { return archive::Read<TCArchive>(*this, err); }
void TrainCourse::DelFromLocalCache() const { archive::DropCache<TCArchive>(*this); }

namespace {

// Appends course `id` as its reader gives it (and caches it): 0 or its status.
pub::ResStatus AppendRead(std::string& out, int32_t id, std::string& err) {
    TrainCourse tc;
    tc.id = id;
    // Failed may flag an error in err while st is still StatusOK; that case is returned as
    // StatusInternalError, and out is left untouched on any failure.
    if (pub::ResStatus st = tc.GetDetailByID(err); Failed(st, err))
        return st == pub::StatusOK ? pub::StatusInternalError : st;
    // Appends the encoding straight onto out, so no separate string is built per course.
    codec::Append(out, tc);
    return pub::StatusOK;
}

}  // namespace

pub::ResStatus GetTCList(std::string& out, std::string& err) {
    // err is captured by reference, so a failing read reports through the same err the helper
    // receives.
    return AppendCachedList(pub::DocTC, kLiveIDs, TCArchive::texts.listQuery, TCArchive::texts.listRow, out,
                            [&err](std::string& o, int32_t id) { return AppendRead(o, id, err); }, err);
}
pub::ResStatus DeleteTCs(const std::vector<TrainCourse>& tcs, int32_t modifyUserId, std::string& err) {
    return archive::DeleteMany<TCArchive>(tcs, modifyUserId, err);
}
pub::ResStatus TCCache::GetTCCache(std::string& err) { return archive::Sync<TCArchive>(*this, err); }

// Built once, on the first call: a course is used while any live trainrecord_h row has its tc_id,
// which is answered with StatusTRUsed.
const UseCheck& TCUseCheck() {
    static const UseCheck check{
        "tc",
        "TrainCourse.CheckIsUsed ",
        {
            {"被培训记录引用", "select count(id) from trainrecord_h where dr=0 and tc_id=$1", pub::StatusTRUsed},
        }};
    return check;
}

}  // namespace pg

// The codec and row reader of the records of trainCourse.h.
template struct codec::Record<pg::TrainCourse>;
// The TCCache codec and then the TrainCourse row reader, instantiated here to satisfy the extern
// declarations in the header.
template struct codec::Record<pg::TCCache>;
template struct pg::RowReader<pg::TrainCourse>;
