/*
 * Binds the training-course record to the generic archive routines through a trait struct, and
 * builds the course list from the record cache. The trait struct supplies the SQL statements, the
 * bound value tuples, the duplicate-name status, the file table, the use check and the step
 * labels. Each TrainCourse member forwards to the matching archive template with that struct.
 * GetTCList first reads the ids of live courses, newest first, and then takes cached JSON copies
 * in one pass. It reads through GetDetailByID only the courses whose copy is missing or is not a
 * record, and appends everything to the output as one JSON array.
 */
#include "dao/pg/trainCourse.h"

#include "dao/pg/archive_impl.h"

namespace pg {

namespace {

// Only live rows (dr=0) are listed, newest change first; this ts order is the order of the JSON
// array that GetTCList builds.
constexpr Stmt kLiveIDs{"tc.listids", "select id from traincourse where dr=0 order by ts desc"};

// Trait struct that the archive templates read; every TrainCourse member below forwards to a
// template with it, so changing a statement or label here changes the matching operation.
struct TCArchive {
    using Record = TrainCourse;
    static constexpr ArchiveSql sql = QV_ARCHIVE_SQL(
        "tc", "traincourse", "id, code, name, classhour, isexamine, description, " QV_ARCHIVE_STAMPS);
    // Counts live courses that carry the name bound to $1 but whose id differs from $2, so a
    // course does not collide with its own name when its id is bound there.
    static constexpr Stmt unique{"tc.checkname",
                                "select count(id) from traincourse where dr=0 and name=$1 and id <> $2"};
    static constexpr pub::ResStatus duplicate = pub::StatusTCNameExist;
    // The name alone is the uniqueness key; code takes no part in the check.
    static auto Key(const Record& r) { return std::tie(r.name); }
    // An add leaves the code at its default: the catalogue numbers courses itself.
    static constexpr Stmt add{"tc.add",
                              "insert into traincourse(name, classhour, isexamine, description, createuserid) "
                              "values($1,$2,$3,$4,$5) returning id"};
    // Binds $1..$4 of add; the fifth placeholder, createuserid, is not in this tuple, and code is
    // left out altogether.
    static auto AddValues(const Record& r) { return std::tie(r.name, r.classhour, r.isexamine, r.description); }
    // The where clause needs the ts read earlier ($8) and a live row, so a concurrent edit or a
    // deletion leaves zero rows updated; a successful update writes a fresh ts.
    static constexpr Stmt edit{"tc.edit",
                               "update traincourse set code=$1, name=$2, classhour=$3, isexamine=$4, description=$5, "
                               "modifyuserid=$6, modify_time=current_timestamp, ts=current_timestamp "
                               "where id=$7 and ts=$8 and dr=0"};
    // Binds $1..$5 of edit in column order; $6 to $8 (modifier, id, old ts) are not in this tuple.
    static auto Values(const Record& r) {
        return std::tie(r.code, r.name, r.classhour, r.isexamine, r.description);
    }
    static constexpr FileTable files = FileTable::TrainCourse;
    static constexpr bool creatorOnly = true;
    static const pub::DocType& Kind() { return pub::DocTC; }
    // Use rule from TCUseCheck: a course named by a live training record counts as used.
    static const UseCheck& Uses() { return TCUseCheck(); }
    // Step labels placed in front of the error text of whichever step failed.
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

// Each member hands the course and TCArchive to its archive template; none adds logic of its own.
pub::ResStatus TrainCourse::Add(std::string& err) { return archive::Add<TCArchive>(*this, err); }
pub::ResStatus TrainCourse::Edit(std::string& err) { return archive::Edit<TCArchive>(*this, err); }
pub::ResStatus TrainCourse::Delete(std::string& err) { return archive::Delete<TCArchive>(*this, err); }
pub::ResStatus TrainCourse::CheckNameExist(std::string& err) const {
    return archive::CheckUnique<TCArchive>(*this, err);
}
pub::ResStatus TrainCourse::CheckIsUsed(std::string& err) const { return archive::CheckUsed<TCArchive>(*this, err); }
pub::ResStatus TrainCourse::GetDetailByID(std::string& err) { return archive::Read<TCArchive>(*this, err); }
void TrainCourse::DelFromLocalCache() const { archive::DropCache<TCArchive>(*this); }

pub::ResStatus GetTCList(std::string& out, std::string& err) {
    err.clear();
    std::vector<int32_t> ids;
    {
        // The lease lives only in this block, so the connection is given back before the cache
        // pass and the reads that follow.
        Lease c = Acquire(err);
        if (!c) {
            out += "[]";
            return pub::StatusInternalError;
        }
        // step moves to listRow once the query returns, so a failure while converting ids is
        // reported under the row label.
        const char* step = TCArchive::texts.listQuery;
        try {
            pqxx::nontransaction tx(*c);
            pqxx::result r = Exec(tx, kLiveIDs);
            step = TCArchive::texts.listRow;
            ids.reserve(r.size());
            // as<int32_t> throws on a null or non-integer id; the catch turns that into
            // StatusInternalError, with [] appended to out.
            for (const auto& row : r) ids.push_back(row[0].as<int32_t>());
        } catch (const std::exception& e) {
            err = Fail(step, e);
            out += "[]";
            return pub::StatusInternalError;
        }
    }
    // No live course gives an empty array with StatusResNoData, not StatusOK.
    if (ids.empty()) {
        out += "[]";
        return pub::StatusResNoData;
    }
    // One pass over the cache; the entry is locked while the callback sees it,
    // so copies are taken and the reads of missing courses come after.
    enum : char { kMissing, kCached, kDamaged };
    std::vector<std::string> copies(ids.size());
    std::vector<char> state(ids.size(), kMissing);
    cache::ReadMany(pub::DocTC, ids, [&](size_t i, const std::string_view* v) {
        if (!v) return;
        // A copy counts as a record only if it is braced: "{}" (size 2) passes, while "" or "null"
        // is marked damaged. A null view leaves the slot at kMissing.
        if (v->size() >= 2 && v->front() == '{' && v->back() == '}') {
            copies[i].assign(*v);
            state[i] = kCached;
        } else {
            state[i] = kDamaged;
        }
    });
    out += '[';
    pub::ResStatus st = pub::StatusOK;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (state[i] != kCached) {
            // A copy that is no record is dropped, so the course is read again.
            if (state[i] == kDamaged) DropCached(pub::DocTC, ids[i]);
            TrainCourse tc;
            tc.id = ids[i];
            // Failed can report an error through err while st is still StatusOK; that case becomes
            // StatusInternalError, so the caller never sees OK for a failed read.
            if (st = tc.GetDetailByID(err); Failed(st, err)) {
                if (st == pub::StatusOK) st = pub::StatusInternalError;
                // The loop stops at the first failure; out keeps the courses before it and still
                // gets its closing bracket.
                break;
            }
            copies[i] = codec::Encode(tc);
        }
        // A comma goes before every element except the first.
        if (i > 0) out += ',';
        out += copies[i];
    }
    out += ']';
    return st;
}
pub::ResStatus DeleteTCs(const std::vector<TrainCourse>& tcs, int32_t modifyUserId, std::string& err) {
    return archive::DeleteMany<TCArchive>(tcs, modifyUserId, err);
}
pub::ResStatus TCCache::GetTCCache(std::string& err) { return archive::Sync<TCArchive>(*this, err); }

// Built once, on the first call; its one rule counts live trainrecord_h rows whose tc_id is the
// course and answers with StatusTRUsed.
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
