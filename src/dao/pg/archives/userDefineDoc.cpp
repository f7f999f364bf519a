/*
 * Implements user-defined archives on the generic archive operations through a local declaration
 * struct, UDDArchive, with each member method forwarding explicitly. Codes are unique only within
 * a class. Writes verify that a named class is stored, and each row read fills its class through
 * the class reader, memoized per list or sync. GetUDDList runs a class-scoped statement and copies
 * in the class it is given instead of reading it. The use check is built once and exposed through
 * UDDUseCheck.
 */
#include "dao/pg/archives/userDefineDoc.h"

#include <unordered_map>

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/archives/dataType.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// class_id is aliased to "docclass.id" so the row reader fills the id of the nested class record.
// The macro is shared by the archive SQL and kListOfClass, and it is undefined after UDDArchive.
#define QV_UDD_COLUMNS                                                                                \
    "id, class_id as \"docclass.id\", doccode as code, docname as name, description, fatherid, status, " \
    QV_ARCHIVE_STAMPS

// $1 is the class id. The query has no order clause, so rows come back in whatever order the
// database returns them.
constexpr Stmt kListOfClass{"udd.listofclass", "select " QV_UDD_COLUMNS " from userdefinedoc where dr=0 and class_id=$1"};
// Deleted classes still resolve for readers, so they may be named.
constexpr Stmt kClassExists{"udd.classexists", "select count(id) from userdefineclass where id=$1"};

struct UDDArchive {
    using Record = UserDefineDoc;
    // The archive reads select straight from userdefinedoc, with no join.
    static constexpr ArchiveSql sql = QV_ARCHIVE_SQL("udd", "userdefinedoc", QV_UDD_COLUMNS);
    // $1 is the class id, $2 the code and $3 the record's own id. Code "01" can exist in both
    // class 3 and class 4, but a second live "01" in class 3 yields StatusUDDCodeExist.
    static constexpr Stmt unique{"udd.checkcode",
                                 "select count(id) from userdefinedoc where dr=0 and class_id=$1 and doccode=$2 "
                                 "and id <> $3"};
    static constexpr pub::ResStatus duplicate = pub::StatusUDDCodeExist;
    static auto Key(const Record& r) { return std::tie(r.docclass.id, r.code); }
    // With no AddValues, Values fills $1..$6 here as well, and createuserid becomes $7.
    static constexpr Stmt add{"udd.add",
                              "insert into userdefinedoc(class_id, doccode, docname, description, fatherid, status, "
                              "createuserid) values($1,$2,$3,$4,$5,$6,$7) returning id"};
    // Values fills $1..$6, then come modifyuserid ($7), id ($8) and ts ($9); a stale ts or dr=1
    // updates nothing.
    static constexpr Stmt edit{"udd.edit",
                               "update userdefinedoc set class_id=$1, doccode=$2, docname=$3, description=$4, "
                               "fatherid=$5, status=$6, modifyuserid=$7, modify_time=current_timestamp, "
                               "ts=current_timestamp where id=$8 and ts=$9 and dr=0"};
    static auto Values(const Record& r) {
        return std::tie(r.docclass.id, r.code, r.name, r.description, r.fatherid, r.status);
    }
    static const pub::DocType& Kind() { return pub::DocUDD; }
    // Returns the shared check from UDDUseCheck, so it is built once no matter which caller asks
    // first.
    static const UseCheck& Uses() { return UDDUseCheck(); }

    // A class named by an archive must be stored: one that is not would fail
    // every list and sync that fills it.
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& r, Write, std::string& err) {
        // The write kind is ignored, so add and edit are checked alike. A class id of 0 or below
        // passes without a query, and a positive id passes if any row has it. For an id of 12 with
        // no row, err becomes "class 12 does not exist" and the write is refused.
        if (r.docclass.id <= 0 || Exists(tx, kClassExists, r.docclass.id)) return pub::StatusOK;
        err = "class " + std::to_string(r.docclass.id) + " does not exist";
        return pub::StatusResReject;
    }

    // Each class is read once per list, through its own reader.
    struct Memo : ArchiveMemo {
        // Maps a class id to the class as it was read. The persons memo inherited from ArchiveMemo
        // is used by FillStamps below.
        std::unordered_map<int32_t, UserDefineClass> classes;
    };
    // An archive with class id 0 keeps its empty class and gets only its creator and modifier
    // filled.
    static pub::ResStatus Fill(Record& r, Memo& memo, std::string& err) {
        if (r.docclass.id > 0) {
            if (auto it = memo.classes.find(r.docclass.id); it != memo.classes.end()) {
                r.docclass = it->second;
            } else {
                // A class is memoized only after its read succeeds, so a failed read is retried by
                // the next row that names it.
                if (pub::ResStatus st = r.docclass.GetUDCInfoByID(err); Failed(st, err)) return st;
                memo.classes.emplace(r.docclass.id, r.docclass);
            }
        }
        return archive::FillStamps(r, memo.persons, err);
    }

    static constexpr ArchiveTexts texts{
        .check = "UserDefineDoc.CheckCodeExist QueryRow failed",
        .addPrepare = "UserDefineDoc.add db.Prepare failed",
        .addInsert = "UserDefineDoc.add db.QueryRow failed",
        .addCommit = "UserDefineDoc.add tx.Commit failed",
        .editPrepare = "UserDefineDoc.Edit update prepare failed",
        .editExec = "UserDefineDoc.Edit stmt.Exec failed",
        .editCommit = "UserDefineDoc.Edit tx.Commit failed",
        .editOther = "UserDefineDoc.Edit failed,Other user are Editing",
        .deletePrepare = "UserDefineDoc.Delete db.Prepare failed",
        .deleteExec = "UserDefineDoc.Delete stmt.Exec failed",
        .deleteCommit = "UserDefineDoc.Delete tx.Commit failed",
        .reader = "UserDefineDoc.GetInfoByID db.QueryRow failed",
        .listQuery = "GetUDDAll failed from database",
        .listRow = "GetUDDAll from rows failed",
        .syncLatest = "UDDCache.GetUDDCache query latest ts failed",
        .syncRows = "UDDCache.GetUDDCahce get cache from database failed",
        .syncRow = "UDDCache.GetUDDCache rows.Next failed",
        .batchBegin = "DeleteUDDs db.begin failed",
        .batchPrepare = "DeleteUDDs tx.Prepare failed",
        .batchExec = "DeleteUDDs stmt.Exec failed",
        .batchCommit = "DeleteUDDs tx.Commit failed",
        .batchOther = "DeleteUDDs other edit",
    };
};

#undef QV_UDD_COLUMNS

}  // namespace

// These one-line forwarders bind UserDefineDoc's methods to the operations templated on
// UDDArchive, because the record does not derive from Archived.
pub::ResStatus UserDefineDoc::Add(std::string& err) { return archive::Add<UDDArchive>(*this, err); }
pub::ResStatus UserDefineDoc::Edit(std::string& err) { return archive::Edit<UDDArchive>(*this, err); }
pub::ResStatus UserDefineDoc::Delete(std::string& err) { return archive::Delete<UDDArchive>(*this, err); }
pub::ResStatus UserDefineDoc::CheckCodeExist(std::string& err) const {
    return archive::CheckUnique<UDDArchive>(*this, err);
}
pub::ResStatus UserDefineDoc::CheckUsed(std::string& err) const { return archive::CheckUsed<UDDArchive>(*this, err); }
pub::ResStatus UserDefineDoc::GetInfoByID(std::string& err) { return archive::Read<UDDArchive>(*this, err); }
void UserDefineDoc::DelFromLocalCache() const { archive::DropCache<UDDArchive>(*this); }

std::pair<std::vector<UserDefineDoc>, pub::ResStatus> GetUDDList(const UserDefineClass& cls, std::string& err) {
    // One person memo is shared by every row of this call, so each creator or modifier is read
    // once per list.
    PersonMemo persons;
    return archive::ListWith<UDDArchive>(
        [&](UserDefineDoc& d, std::string& e) {
            // The class is copied as posted, not read from the database, so its useddoc and stamps
            // are whatever the caller holds.
            d.docclass = cls;
            return archive::FillStamps(d, persons, e);
        },
        "GetUDDList failed from database", "GetUDDList from rows failed", err, kListOfClass, cls.id);
}
// Each row's class is filled through Fill and the class memo.
std::pair<std::vector<UserDefineDoc>, pub::ResStatus> GetUDDAll(std::string& err) {
    return archive::List<UDDArchive>(err);
}
// The batch delete is all-or-none: if one record is stale or in use, none are deleted.
pub::ResStatus DeleteUDDs(const std::vector<UserDefineDoc>& udds, int32_t modifyUserId, std::string& err) {
    return archive::DeleteMany<UDDArchive>(udds, modifyUserId, err);
}
// Syncs from the cache's queryts using the syncLatest and syncRows statements.
pub::ResStatus UDDCache::GetUDDCache(std::string& err) { return archive::Sync<UDDArchive>(*this, err); }

const UseCheck& UDDUseCheck() {
    // Built once, as a function-local static. The six labelled value-reference rows come first,
    // and then the two scene item checks follow in push order, which decides which status is
    // reported.
    static const UseCheck check = [] {
        UseCheck c{"udd", "UserDefineDoc.CheckIsUsed ",
                   ValueRefRows(kTypeUDD, {"执行项目档案默认值", "执行项目档案错误值", "执行模板默认值",
                                           "执行模板错误值", "被执行单执行值引用", "被执行单错误值引用"})};
        // $1 is repeated across the ten custom fields, so one archive id is counted in any of
        // them.
        c.rows.push_back({"被现场档案引用",
                          "select count(id) from sceneitem where dr=0 and (udf1=$1 or udf2=$1 or udf3=$1 or "
                          "udf4=$1 or udf5=$1 or udf6=$1 or udf7=$1 or udf8=$1 or udf9=$1 or udf10=$1)",
                          pub::StatusSIUsed});
        c.rows.push_back({"被现场档案默认值引用",
                          "select count(id) from sceneitemoption where dr=0 and defaultvalue_id=$1",
                          pub::StatusSIOUsed});
        return c;
    }();
    return check;
}

}  // namespace pg

// The codec and row reader of the records of userDefineDoc.h.
template struct codec::Record<pg::UserDefineDoc>;
template struct codec::Record<pg::UDDCache>;
template struct pg::RowReader<pg::UserDefineDoc>;
