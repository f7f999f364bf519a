/*
 * Implements operating posts by supplying OPArchive to the shared archive templates; OPArchive is
 * a traits struct of statements, column bindings and step messages. Each public method is a
 * one-line forward to the matching template. OPUseCheck defines the one reference that blocks a
 * delete: live users whose op_id names the post.
 */
#include "dao/pg/org/operatingPost.h"

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

struct OPArchive {
    using Record = OperatingPost;
    static constexpr ArchiveSql sql =
        QV_ARCHIVE_SQL("op", "operatingpost", "id, name, description, status, " QV_ARCHIVE_STAMPS);
    // $2 is the post's own id, so an edit that keeps its name does not count the post itself. Only
    // rows with dr=0 count, so the name of a deleted post can be reused.
    static constexpr Stmt unique{"op.checkname",
                                 "select count(id) from operatingpost where dr=0 and name=$1 and id <> $2"};
    static constexpr pub::ResStatus duplicate = pub::StatusOPNameExist;
    // The name alone is the uniqueness key that unique and duplicate guard.
    static auto Key(const Record& r) { return std::tie(r.name); }
    static constexpr Stmt add{"op.add",
                              "insert into operatingpost(name, description, status, createuserid) values($1,$2,$3,$4) "
                              "returning id"};
    // The where clause is the change-stamp guard: a row changed since the caller read ts, or a
    // deleted row, matches nothing, and editOther is the text for that case. The update sets a new
    // ts, so the next stale edit fails the same way.
    static constexpr Stmt edit{"op.edit",
                               "update operatingpost set name=$1, description=$2, status=$3, modifyuserid=$4, "
                               "modify_time=current_timestamp, ts=current_timestamp where id=$5 and ts=$6 and dr=0"};
    // Bound in this order as $1 to $3 of both add and edit, so the column order of those
    // statements must stay matched to it.
    static auto Values(const Record& r) { return std::tie(r.name, r.description, r.status); }
    static const pub::DocType& Kind() { return pub::DocOP; }
    static const UseCheck& Uses() { return OPUseCheck(); }
    // Step messages for the log, one per failing step. Several steps share a text, so a message
    // alone does not always tell which of them failed.
    static constexpr ArchiveTexts texts{
        .check = "OperatingPost.CheckNameExist query failed",
        .addPrepare = "OperatingPost.Add db.QueryRow failed",
        .addInsert = "OperatingPost.Add db.QueryRow failed",
        .addCommit = "OperatingPost.Add db.QueryRow failed",
        .editPrepare = "OperatingPost.Edit db.exec failed",
        .editExec = "OperatingPost.Edit db.exec failed",
        .editCommit = "OperatingPost.Edit db.exec failed",
        .editOther = "OperatingPost.Edit failed,Other user are Editing",
        .deletePrepare = "OperatingPost.Delete db.exec failed",
        .deleteExec = "OperatingPost.Delete db.exec failed",
        .deleteCommit = "OperatingPost.Delete db.exec failed",
        .reader = "OperatingPost.GetInfoByID db.QueryRow failed",
        .listQuery = "GetOPList failed from database",
        .listRow = "GetOPList from rows failed",
        .syncLatest = "OPCache.GetOPsCache query latest ts failed",
        .syncRows = "OPCache.GetOPsCache  get Cache from database failed",
        .syncRow = "OPCache.GetOPsCache rows.next failed",
        .batchBegin = "DeleteOPs db.begin failed",
        .batchPrepare = "DeleteOPs tx.Prepare failed",
        .batchExec = "DeleteOPs stmt.exec failed",
        .batchCommit = "DeleteOPs commit failed",
        .batchOther = "DeleteOPs other edit",
    };
};

}  // namespace

pub::ResStatus OperatingPost::Add(std::string& err) { return archive::Add<OPArchive>(*this, err); }
pub::ResStatus OperatingPost::Edit(std::string& err) { return archive::Edit<OPArchive>(*this, err); }
pub::ResStatus OperatingPost::Delete(std::string& err) { return archive::Delete<OPArchive>(*this, err); }
pub::ResStatus OperatingPost::CheckNameExist(std::string& err) const {
    return archive::CheckUnique<OPArchive>(*this, err);
}
pub::ResStatus OperatingPost::CheckUsed(std::string& err) const { return archive::CheckUsed<OPArchive>(*this, err); }
pub::ResStatus OperatingPost::GetInfoByID(std::string& err) { return archive::Read<OPArchive>(*this, err); }
void OperatingPost::DelFromLocalCache() const { archive::DropCache<OPArchive>(*this); }

std::pair<std::vector<OperatingPost>, pub::ResStatus> GetOPList(std::string& err) {
    return archive::List<OPArchive>(err);
}
pub::ResStatus DeleteOPs(const std::vector<OperatingPost>& ops, int32_t modifyUserId, std::string& err) {
    return archive::DeleteMany<OPArchive>(ops, modifyUserId, err);
}
pub::ResStatus OPCache::GetOPsCache(std::string& err) { return archive::Sync<OPArchive>(*this, err); }

const UseCheck& OPUseCheck() {
    // A function-local static, built on the first call and shared after that. Its one entry counts
    // live users whose op_id is the post's id, and a non-zero count gives StatusUserUsed.
    static const UseCheck check{"op",
                                "OperatingPost.CheckIsUsed ",
                                {{"用户档案引用", "select count(id) as usednum from sysuser where dr=0 and op_id=$1",
                                  pub::StatusUserUsed}}};
    return check;
}

}  // namespace pg

// The codec and row reader of the records of operatingPost.h.
template struct codec::Record<pg::OperatingPost>;
template struct codec::Record<pg::OPCache>;
template struct pg::RowReader<pg::OperatingPost>;
