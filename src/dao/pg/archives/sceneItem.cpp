/*
 * Stores scene items and the options of their ten custom fields. SIArchive hands the shared
 * archive templates the sceneitem statements, a code check scoped to the class, a link check run
 * inside each write and a fill that resolves every linked record through memos kept across the
 * rows of one list, sync or read. Options have their own list, sync and guarded edit, and every
 * filled option gets ismodify from a per-column exists query that the partial indexes of
 * EnsureSIIndexes serve.
 */
#include "dao/pg/archives/sceneItem.h"

#include <array>
#include <string_view>

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// Each custom field column is aliased as the id of the field of the same name, so a read row
// carries only the stored id until FillItem resolves the link.
#define SI_UDF_COLUMNS                                                                                           \
    "udf1 as \"udf1.id\", udf2 as \"udf2.id\", udf3 as \"udf3.id\", udf4 as \"udf4.id\", udf5 as \"udf5.id\", " \
    "udf6 as \"udf6.id\", udf7 as \"udf7.id\", udf8 as \"udf8.id\", udf9 as \"udf9.id\", udf10 as \"udf10.id\""

#define SI_COLUMNS                                                                                                 \
    "id, code, name, description, class_id as \"itemclass.id\", subdept_id as \"subdept.id\", "                    \
    "respdept_id as \"respdept.id\", respperson_id as \"respperson.id\", status, finishflag, finishdate, longitude, " \
    "latitude, " SI_UDF_COLUMNS ", " QV_ARCHIVE_STAMPS

// Which linked id of a write names no stored record: 0 none, else the first
// in the order the reader fills them (1 class, 2 department, 3 responsible
// department, 4 responsible person, 5 a custom field). An id of 0 is empty.
constexpr Stmt kMissingLink{
    "si.missinglink",
    "select case "
    "when not ($1::int=0 or exists(select 1 from sceneitemclass where id=$1::int)) then 1 "
    "when not ($2::int=0 or exists(select 1 from department where id=$2::int)) then 2 "
    "when not ($3::int=0 or exists(select 1 from department where id=$3::int)) then 3 "
    "when not ($4::int=0 or exists(select 1 from sysuser where id=$4::int)) then 4 "
    "when exists(select 1 from unnest(array[$5::int,$6::int,$7::int,$8::int,$9::int,$10::int,$11::int,$12::int,"
    "$13::int,$14::int]) u(v) where u.v<>0 and not exists(select 1 from userdefinedoc d where d.id=u.v)) then 5 "
    "else 0 end"};

// What one list, sync or read of items keeps between its rows.
struct SIMemo : ArchiveMemo {
    // Each memo keeps the links filled so far, so an id met again in a later row reuses that copy;
    // persons, used by FillItem, comes from ArchiveMemo.
    LinkMemo<SimpSIC, &SimpSIC::GetSSICInfoByID, &pub::DocSimpSIC> classes;
    LinkMemo<SimpDept, &SimpDept::GetSimpDeptInfoByID, &pub::DocSimpDept> depts;
    // One memo serves all ten custom fields, since each holds a user-defined archive record.
    LinkMemo<UserDefineDoc, &UserDefineDoc::GetInfoByID, &pub::DocUDD> docs;
};

// The linked records in their fixed order; the first failing one ends it.
pub::ResStatus FillItem(SceneItem& r, SIMemo& memo, std::string& err) {
    // The order matches the numbering of kMissingLink; the first failing fill returns its status
    // and leaves the later links as read.
    if (pub::ResStatus st = memo.classes.Fill(r.itemclass, err); Failed(st, err)) return st;
    if (pub::ResStatus st = memo.depts.Fill(r.subdept, err); Failed(st, err)) return st;
    // depts serves both department links, so an item whose own and responsible department are the
    // same shares one copy.
    if (pub::ResStatus st = memo.depts.Fill(r.respdept, err); Failed(st, err)) return st;
    if (pub::ResStatus st = memo.persons.Fill(r.respperson, err); Failed(st, err)) return st;
    // The loop walks pointers so each of udf1..udf10 is filled in place through the same docs
    // memo.
    for (codec::Shared<UserDefineDoc>* d : {&r.udf1, &r.udf2, &r.udf3, &r.udf4, &r.udf5, &r.udf6, &r.udf7, &r.udf8, &r.udf9, &r.udf10})
        if (pub::ResStatus st = memo.docs.Fill(*d, err); Failed(st, err)) return st;
    // The creator and modifier come last, through the same persons memo as respperson.
    return archive::FillStamps(r, memo.persons, err);
}

// The traits the archive templates read; it lives in the unnamed namespace, so only the wrappers
// of this file use it.
struct SIArchive {
    using Record = SceneItem;
    using Memo = SIMemo;
    static constexpr ArchiveSql sql = QV_ARCHIVE_SQL("si", "sceneitem", SI_COLUMNS);
    // A code is unique within its class only.
    static constexpr Stmt unique{"si.checkcode",
                                 "select count(id) from sceneitem where dr=0 and class_id=$1 and code=$2 and id<>$3"};
    static constexpr pub::ResStatus duplicate = pub::StatusSICodeExist;
    // Example: an item of class 4 with code "A1" collides only with another live item of class 4
    // holding "A1"; the same code in class 5 passes.
    static auto Key(const Record& r) { return std::tie(r.itemclass.id, r.code); }
    // Values fills $1..$22 in column order; $23, the creator id, is not among them.
    static constexpr Stmt add{
        "si.add",
        "insert into sceneitem(code, name, description, class_id, subdept_id, respdept_id, respperson_id, status, "
        "finishflag, finishdate, longitude, latitude, udf1, udf2, udf3, udf4, udf5, udf6, udf7, udf8, udf9, udf10, "
        "createuserid) values($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,$17,$18,$19,$20,$21,$22,$23) "
        "returning id"};
    // $23 is the modifier, $24 the id and $25 the stamp read with the item; a stale stamp or a
    // deleted item updates no row.
    static constexpr Stmt edit{
        "si.edit",
        "update sceneitem set code=$1, name=$2, description=$3, class_id=$4, subdept_id=$5, respdept_id=$6, "
        "respperson_id=$7, status=$8, finishflag=$9, finishdate=$10, longitude=$11, latitude=$12, udf1=$13, "
        "udf2=$14, udf3=$15, udf4=$16, udf5=$17, udf6=$18, udf7=$19, udf8=$20, udf9=$21, udf10=$22, "
        "modifyuserid=$23, modify_time=current_timestamp, ts=current_timestamp where id=$24 and ts=$25 and dr=0"};
    // Only the ids of the links are tied, so the filled content of a link is never written.
    static auto Values(const Record& r) {
        return std::tie(r.code, r.name, r.description, r.itemclass.id, r.subdept.id, r.respdept.id, r.respperson.id,
                        r.status, r.finishflag, r.finishdate, r.longitude, r.latitude, r.udf1.id, r.udf2.id,
                        r.udf3.id, r.udf4.id, r.udf5.id, r.udf6.id, r.udf7.id, r.udf8.id, r.udf9.id, r.udf10.id);
    }
    static const pub::DocType& Kind() { return pub::DocSI; }
    static const UseCheck& Uses() { return SIUseCheck(); }
    static pub::ResStatus Fill(Record& r, Memo& memo, std::string& err) { return FillItem(r, memo, err); }

    // Every linked id names a stored record (deleted ones count: the readers
    // resolve them), so that no written item makes the list, the sync and
    // every document that embeds it fail. A refusal answers the status the
    // linked record's reader gives for a missing row.
    static pub::ResStatus CheckLinks(pqxx::transaction_base& tx, const Record& r, Write, std::string& err) {
        // Without a stored row the later list, sync and embedding reads of the item would fail on
        // the missing link, so a write is refused here instead.
        int missing = 0;
        try {
            // The query answers the first missing link in fill order. Example: class 7 stored, own
            // department 0 (empty), responsible department 12 not stored, so it answers 3 and
            // refusals[2] gives StatusDeptNotExist.
            missing = Exec(tx, kMissingLink, r.itemclass.id, r.subdept.id, r.respdept.id, r.respperson.id, r.udf1.id,
                           r.udf2.id, r.udf3.id, r.udf4.id, r.udf5.id, r.udf6.id, r.udf7.id, r.udf8.id, r.udf9.id,
                           r.udf10.id)[0][0]
                          .as<int>();
        } catch (const std::exception& e) {
            // A failed query is an internal error with the exception's text in err, not a refusal.
            err = Fail("SceneItem.CheckLinks db.QueryRow failed", e);
            return pub::StatusInternalError;
        }
        // Indexed by missing - 1; each case has its own status and log text.
        static constexpr std::array<std::pair<pub::ResStatus, const char*>, 5> refusals{{
            {pub::StatusInternalError, "SceneItem.CheckLinks no such scene item class"},
            {pub::StatusDeptNotExist, "SceneItem.CheckLinks no such department"},
            {pub::StatusDeptNotExist, "SceneItem.CheckLinks no such responsible department"},
            {pub::StatusUserNotExist, "SceneItem.CheckLinks no such responsible person"},
            {pub::StatusInternalError, "SceneItem.CheckLinks no such user-defined archive"},
        }};
        // 0, meaning every link was found, and any value outside 1..5 answer OK.
        if (missing < 1 || missing > static_cast<int>(refusals.size())) return pub::StatusOK;
        // The refusal is logged at info level with the item's code; err is left untouched on this
        // path.
        logger::Info(refusals[missing - 1].second, {logger::Str("code", r.code)});
        return refusals[missing - 1].first;
    }

    static constexpr ArchiveTexts texts{
        .check = "SceneItem.CheckCodeExist db.QueryRow failed",
        .addPrepare = "SceneItem.Add db.Begin failed",
        .addInsert = "SceneItem.Add db.Exec failed",
        .addCommit = "SceneItem.Add tx.Commit failed",
        .editPrepare = "SceneItem.Edit db.Begin failed",
        .editExec = "SceneItem.Edit db.Exec failed",
        .editCommit = "SceneItem.Edit tx.Commit failed",
        .editOther = "SceneItem.Edit failed,Other user are Editing",
        .deletePrepare = "SceneItem.Delete db.Begin failed",
        .deleteExec = "SceneItem.Delete db.Exec failed",
        .deleteCommit = "SceneItem.Delete tx.Commit failed",
        .reader = "SceneItem.GetInfoByID db.QueryRow failed",
        .listQuery = "GetSis db.Query failed",
        .listRow = "GetSIs rows.Next failed",
        .syncLatest = "SceneItemCache.GetSICache db.QueryRow failed",
        .syncRows = "SceneItemCache.GetSICache db.Query failed",
        .syncRow = "SceneItemCache.GetSICache rows.Next failed",
        .batchBegin = "DeleteSIs db.Begin failed",
        .batchPrepare = "DeleteSIs tx.Prepare failed",
        .batchExec = "DeleteSIs stmt.Exec failed",
        .batchCommit = "DeleteSIs tx.Commit failed",
        .batchOther = "DeleteSIs other edit",
    };
};

}  // namespace

// Each member forwards to an archive template with SIArchive, which supplies the statements,
// checks and fill.
pub::ResStatus SceneItem::Add(std::string& err) { return archive::Add<SIArchive>(*this, err); }
pub::ResStatus SceneItem::Edit(std::string& err) { return archive::Edit<SIArchive>(*this, err); }
pub::ResStatus SceneItem::Delete(std::string& err) { return archive::Delete<SIArchive>(*this, err); }
pub::ResStatus SceneItem::CheckCodeExist(std::string& err) const { return archive::CheckUnique<SIArchive>(*this, err); }
pub::ResStatus SceneItem::CheckUsed(std::string& err) const { return archive::CheckUsed<SIArchive>(*this, err); }
pub::ResStatus SceneItem::GetInfoByID(std::string& err) { return archive::Read<SIArchive>(*this, err); }
// A fresh memo per call, so nothing is shared with other reads; the item row itself is not read,
// only its linked records from the ids already set.
pub::ResStatus SceneItem::GetAttachInfo(std::string& err) {
    err.clear();
    SIMemo memo;
    return FillItem(*this, memo, err);
}
// Removes this item's entry from the record cache through the archive template.
void SceneItem::DelFromLocalCache() const { archive::DropCache<SIArchive>(*this); }

std::pair<std::vector<SceneItem>, pub::ResStatus> GetSIs(std::string& err) { return archive::List<SIArchive>(err); }
// modifyUserId is passed through as the modifier recorded for every deleted item.
pub::ResStatus DeleteSIs(const std::vector<SceneItem>& items, int32_t modifyUserId, std::string& err) {
    return archive::DeleteMany<SIArchive>(items, modifyUserId, err);
}
pub::ResStatus SceneItemCache::GetSICache(std::string& err) { return archive::Sync<SIArchive>(*this, err); }

const UseCheck& SIUseCheck() {
    // Built once on first use; each entry counts the live rows of one document table that name the
    // item, and the first nonzero count answers its status.
    static const UseCheck check{
        "si",
        "SceneItem.CheckUsed  ",
        {
            {"被指令单引用", "select count(id) from workorder_b where dr=0 and si_id=$1", pub::StatusWOUsed},
            {"被执行单引用", "select count(id) from executedoc_h where dr=0 and si_id=$1", pub::StatusEDUsed},
            {"被问题处理单单引用", "select count(id) from disposedoc where dr=0 and si_id=$1", pub::StatusDDUsed},
        }};
    return check;
}

std::string EnsureSIIndexes() {
    // A nontransaction runs each statement on its own, so each create index commits apart from the
    // others.
    return Run<pqxx::nontransaction>(
        [](pqxx::transaction_base& tx, std::string& failMsg) {
            // Set before the loop so any throw from the ten statements reports this text.
            failMsg = "sceneitem index create failed";
            // Ten columns, udf1..udf10, the same codes kUsedByCode knows; "if not exists" makes a
            // repeat call at start do nothing.
            for (int n = 1; n <= 10; ++n) {
                const std::string col = "udf" + std::to_string(n);
                // The predicate dr=0 and udfN>0 is exactly the filter of the matching sio.used
                // query, so its exists answers from this small index.
                tx.exec("create index if not exists sceneitem_" + col + "_used_idx on sceneitem (id) where dr=0 and " +
                        col + ">0");
            }
        },
        "sceneitem index create failed");
}

// ---- custom-field options ---------------------------------------------------

namespace {

// The link columns are aliased to the ids of udc and defaultvalue, and the creation and change
// columns to the field names the reader fills.
#define SIO_COLUMNS                                                                                     \
    "id, code, name, displayname, udc_id as \"udc.id\", defaultvalue_id as \"defaultvalue.id\", enable, " \
    "create_time as createdate, createuserid as \"createuser.id\", modify_time as modifydate, "           \
    "modifyuserid as \"modifyuser.id\", ts, dr"

// Options are never deleted: no dr condition anywhere.
constexpr Stmt kSIOList{"sio.list", "select " SIO_COLUMNS " from sceneitemoption order by ts desc, id"};
// With no dr filter, the sync picks up every option whose stamp is newer than $1.
constexpr Stmt kSIOSyncLatest{"sio.synclatest",
                              "select ts from sceneitemoption where ts > $1 order by ts desc limit(1)"};
constexpr Stmt kSIOSyncRows{"sio.syncrows",
                            "select " SIO_COLUMNS " from sceneitemoption where ts > $1 order by ts desc, id"};
// code and name are fixed; dr and the creation columns are never written.
constexpr Stmt kSIOEdit{"sio.edit",
                        "update sceneitemoption set displayname=$1, udc_id=$2, defaultvalue_id=$3, enable=$4, "
                        "modifyuserid=$5, modify_time=current_timestamp, ts=current_timestamp where id=$6 and ts=$7"};

// The one way from an option's code to the item column it describes: each
// code has its own constant statement, so no column name ever comes from a
// request.
#define SIO_USED(N) \
    {"udf" #N, {"sio.used" #N, "select exists(select 1 from sceneitem where dr=0 and udf" #N ">0)"}}
// Looked up by exact code. Example: "udf3" selects sio.used3; "UDF3" or "udf11" matches no entry
// and CheckIsModify answers 90902.
constexpr std::array<std::pair<std::string_view, Stmt>, 10> kUsedByCode{{
    SIO_USED(1), SIO_USED(2), SIO_USED(3), SIO_USED(4), SIO_USED(5),
    SIO_USED(6), SIO_USED(7), SIO_USED(8), SIO_USED(9), SIO_USED(10),
}};
#undef SIO_USED

// Shared by both failure paths of CheckIsModify.
constexpr const char* kIsModifyFailed = "SceneItemOption.CheckIsModify db.QueryRow failed";

// Unlike the others, the class memo names no document kind.
struct SIOMemo : ArchiveMemo {
    LinkMemo<UserDefineClass, &UserDefineClass::GetUDCInfoByID> classes;
    LinkMemo<UserDefineDoc, &UserDefineDoc::GetInfoByID, &pub::DocUDD> docs;
};

// Class, default archive, modifier, then ismodify; the creator keeps its id only.
pub::ResStatus FillOption(SceneItemOption& o, SIOMemo& memo, std::string& err) {
    // Ends with CheckIsModify, so each filled option costs one exists query; createuser keeps only
    // its id.
    if (pub::ResStatus st = memo.classes.Fill(o.udc, err); Failed(st, err)) return st;
    if (pub::ResStatus st = memo.docs.Fill(o.defaultvalue, err); Failed(st, err)) return st;
    if (pub::ResStatus st = memo.persons.Fill(o.modifyuser, err); Failed(st, err)) return st;
    return o.CheckIsModify(err);
}

}  // namespace

pub::ResStatus SceneItemOption::CheckIsModify(std::string& err) {
    err.clear();
    // Stays null when no entry has the option's code; with unique codes at most one entry matches.
    const Stmt* used = nullptr;
    for (const auto& [c, st] : kUsedByCode)
        if (c == code) used = &st;
    // An unknown code ends here before any connection is taken.
    if (!used) {
        err = Fail(kIsModifyFailed, std::string_view("no custom field has the code " + code));
        return pub::StatusInternalError;
    }
    // A failed acquire has already set err.
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        // A single read needs no transaction.
        pqxx::nontransaction tx(*c);
        // The exists answer becomes 1 or 0.
        ismodify = Exec(tx, *used)[0][0].as<bool>() ? 1 : 0;
    } catch (const std::exception& e) {
        err = Fail(kIsModifyFailed, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

pub::ResStatus SceneItemOption::Edit(std::string& err) {
    err.clear();
    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        // Begin runs inside the outer try, so a failure to open the transaction gets the commit
        // text.
        auto tx = c.Begin();
        pqxx::result r;
        // The inner try gives a failed update its own text before the outer catch could.
        try {
            r = Exec(tx, kSIOEdit, displayname, udc.id, defaultvalue.id, enable, modifyuser.id, id, ts);
        } catch (const std::exception& e) {
            err = Fail("SceneItemOption.Edit db.Exec failed", e);
            return pub::StatusInternalError;
        }
        // No row matched: a stale ts or an unknown id. Returning drops the transaction
        // uncommitted, which pqxx aborts.
        if (r.affected_rows() == 0) return pub::StatusOtherEdit;
        tx.commit();
    } catch (const std::exception& e) {
        err = Fail("SceneItemOption.Edit tx.Commit failed", e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

// One memo for the whole list, so a class or archive named by several options is read once.
std::pair<std::optional<std::vector<SceneItemOption>>, pub::ResStatus> GetSIOs(std::string& err) {
    err.clear();
    std::vector<SceneItemOption> rows;
    // Both log texts name the two ways LoadRows can fail: the query and a row read.
    if (pub::ResStatus st = LoadRows(rows, "GetSceneItemOptions db.Query failed",
                                     "GetSceneItemOptions rows.Next failed", err, kSIOList);
        st != pub::StatusOK)
        return {std::nullopt, st};
    // An empty table answers no list and StatusResNoData, not an empty vector.
    if (rows.empty()) return {std::nullopt, pub::StatusResNoData};
    SIOMemo memo;
    return FillEach(std::move(rows), err,
                    [&](SceneItemOption& o, std::string& e) { return FillOption(o, memo, e); });
}

// The plan is built once; a fresh memo per call keeps links from one sync out of the next.
pub::ResStatus SceneItemOptionCache::GetSIOCache(std::string& err) {
    static const SyncPlan plan{kSIOSyncLatest, kSIOSyncRows, "SceneItemOption.GetSIOCache db.QueryRow failed",
                               "SceneItemOption.GetSIOCache  db.Query failed",
                               "SceneItemOption.GetSIOCache rows.Next failed"};
    SIOMemo memo;
    return RunListSync(*this, plan, [&](SceneItemOption& o, std::string& e) { return FillOption(o, memo, e); }, err);
}

}  // namespace pg

// The codec and row reader of the records of sceneItem.h, and the fill of a
// shared link to a scene item.
template pub::ResStatus pg::FillShared<pg::SceneItem, &pg::SceneItem::GetInfoByID, &pub::DocSI>(
    codec::Shared<pg::SceneItem>&, std::string&);
// These match the extern declarations in sceneItem.h, so the codec and row readers of these
// records are compiled only here.
template struct codec::Record<pg::SceneItem>;
template struct codec::Record<pg::SceneItemCache>;
template struct codec::Record<pg::SceneItemOption>;
template struct codec::Record<pg::SceneItemOptionCache>;
template struct pg::RowReader<pg::SceneItem>;
template struct pg::RowReader<pg::SceneItemOption>;
