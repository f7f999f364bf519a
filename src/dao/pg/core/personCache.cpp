/*
 * Serves the address book list and the person sync. AppendPersonsJson hands AppendCachedList the
 * live-id statement and a loader that reads each missing person from the table. PersonMemo keeps
 * every person filled cleanly during one list, keyed by id, so a repeated id is copied instead of
 * read again. GetLatestPersons runs RunListSync with a newest-ts probe and a row statement, and
 * fills the avatar of each synced person that has a file id.
 */
#include "dao/pg/core/personCache.h"

#include "dao/cache/cache.h"
#include "dao/pg/core/cachedList.h"
#include "dao/pg/core/listsync_impl.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// Only live users (dr=0), newest change first, which is the order the list keeps.
constexpr Stmt kGetPersonIDs{"person.listids", "select id from sysuser where dr=0 order by ts desc"};

// Unlike kSyncRows this has no systemflag filter, so a change to a system user still counts as the
// newest ts after $1.
constexpr Stmt kSyncLatest{"person.synclatest", "select ts from sysuser where ts > $1 order by ts desc limit(1)"};

// Read straight from the table, not through the person cache. Post and
// operator flag come along so that a synced copy equals the listed one.
constexpr Stmt kSyncRows{"person.syncrows", R"SQL(select u.id, u.usercode as code, u.username as name,
    coalesce(u.file_id, 0) as "avatar.fileid", u.dept_id as deptid,
    coalesce((select d.deptcode from department d where d.id = u.dept_id), '') as deptcode,
    coalesce((select d.deptname from department d where d.id = u.dept_id), '') as deptname,
    u.isoperator, u.op_id, coalesce((select o.name from operatingpost o where o.id = u.op_id), '') as opname,
    coalesce(u.description, '') as description, coalesce(u.mobile, '') as mobile, coalesce(u.email, '') as email,
    coalesce(u.gender, 0) as gender, u.systemflag, u.status, u.create_time as createdate, u.ts, u.dr
    from sysuser u where u.ts > $1 and u.systemflag = 0 order by u.ts desc)SQL"};

}  // namespace

namespace {

// Appends person ids[i] read from the table (which fills the cache for the
// next list); 0 or the reader's status.
pub::ResStatus AppendLoaded(std::string& out, int32_t id, std::string& err) {
    Person p;
    p.id = id;
    pub::ResStatus st = p.LoadPersonInfo(err);
    // A read that returns 0 but leaves text in err is reported as StatusInternalError rather than
    // appended as a half-filled person.
    if (st != pub::StatusOK || !err.empty()) return st == pub::StatusOK ? pub::StatusInternalError : st;
    codec::Append(out, p);
    return pub::StatusOK;
}

}  // namespace

pub::ResStatus AppendPersonsJson(std::string& out, std::string& err) {
    return AppendCachedList(pub::DocPerson, kGetPersonIDs, "Get Persons from database failed",
                            "GetPerson from rows scan person info failed", out,
                            [&err](std::string& o, int32_t id) { return AppendLoaded(o, id, err); }, err);
}

pub::ResStatus PersonMemo::Fill(Person& p, std::string& err) {
    // An id of 0 or below leaves p as it is and succeeds, so an unset person field stays empty.
    if (p.id <= 0) return pub::StatusOK;
    if (auto it = seen_.find(p.id); it != seen_.end()) {
        // The copy takes the whole record, including the shared encoded text of the first fill.
        p = it->second;
        return pub::StatusOK;
    }
    pub::ResStatus st = p.GetPersonInfoByID(err);
    // Only clean fills are remembered, so an id that failed is read again on its next row.
    if (st == pub::StatusOK && err.empty()) seen_.emplace(p.id, p);
    return st;
}

pub::ResStatus PersonCache::GetLatestPersons(std::string& err) {
    // Built on the first call and reused by every later sync.
    static const SyncPlan plan{kSyncLatest, kSyncRows, "PersonCache.GetLatestPersons  db.QueryRow failed:",
                               "PersonCache.GetLatestPersons()  db.Query() failed",
                               "PersonCache.GetLatestPersons rows.scan failed"};
    return RunListSync(*this, plan,
                       [](Person& p, std::string& e) {
                           // Without a file id the avatar stays as the row left it, with no file
                           // lookup.
                           if (p.avatar.fileid <= 0) return pub::StatusOK;
                           return p.avatar.GetFileInfoByID(e);
                       },
                       err);
}

}  // namespace pg

// The codec of the records of personCache.h.
template struct codec::Record<pg::PersonCache>;
