/*
 * Reads and changes the single landingpage row. GetLandingPageInfo reads it without a transaction,
 * and Modify updates it in one transaction guarded by ts and reads the new stamps back. Both then
 * run FillLinks, outside the connection block, to turn the stored file and modifier ids into
 * filled records.
 */
#include "dao/pg/org/landingpage.h"

#include <pqxx/pqxx>

#include "dao/pg/core/fill.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"

namespace pg {

namespace {

// Null texts read as empty strings and null file or modifier ids as 0, so the reader always sees a
// value.
constexpr Stmt kLandGet{"land.get", R"(
select coalesce(sysnamedisp, '') as sysnamedisp, coalesce(introtext, '') as introtext,
       coalesce(file_id, 0) as "file.fileid", modify_time as modifydate, coalesce(modifyuserid, 0) as "modifyuser.id", ts
from landingpage limit 1)"};

// The ts match is the change-stamp guard: a row changed since the caller read it matches nothing
// and returns no row.
constexpr Stmt kLandModify{"land.modify", R"(
update landingpage set sysnamedisp = $1, introtext = $2, file_id = $3, modifyuserid = $4,
       modify_time = current_timestamp, ts = current_timestamp
where ts = $5
returning modify_time as modifydate, ts, modifyuserid as "modifyuser.id")"};

constexpr Stmt kFileExists{"land.file.exists", "select count(id) from filelist where id = $1"};

pub::ResStatus FillLinks(LandingPageInfo& l, std::string& err) {
    // Only the ids come from the row; the records are the readers' own.
    File f;
    f.fileid = l.file.fileid;
    l.file = std::move(f);
    Person p;
    p.id = l.modifyuser.id;
    l.modifyuser = std::move(p);
    // A failing file fill returns at once, leaving the modifier holding only its id.
    if (auto s = FillFile(l.file, err); s != pub::StatusOK) return s;
    return FillPerson(l.modifyuser, err);
}

}  // namespace

pub::ResStatus GetLandingPageInfo(LandingPageInfo& out, std::string& err) {
    err.clear();
    out = LandingPageInfo{};
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        try {
            pqxx::nontransaction tx(*c);
            pqxx::result r = Exec(tx, kLandGet);
            if (r.empty()) {
                err = Fail("GetLandingPageInfo db.QueryRow failed ", "no rows in result set");
                return pub::StatusInternalError;
            }
            ReadRow(r[0], out);
        } catch (const std::exception& e) {
            // Cleared again so a half-read row is never handed back with an error.
            out = LandingPageInfo{};
            err = Fail("GetLandingPageInfo db.QueryRow failed ", e);
            return pub::StatusInternalError;
        }
    }
    // Runs after the block, once the lease has gone out of scope.
    return FillLinks(out, err);
}

pub::ResStatus LandingPageInfo::Modify(std::string& err) {
    err.clear();
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusInternalError;
        try {
            auto w = c.Begin();
            // A picture id without a file record would make the public page
            // fail for everyone.
            if (file.fileid > 0 && Exec(w, kFileExists, file.fileid)[0][0].as<int64_t>() == 0)
                return pub::StatusFileNotExist;
            pqxx::result r = Exec(w, kLandModify, sysnamedisp, introtext, file.fileid, modifyuser.id, ts);
            // No row back means ts no longer matched; the work is left uncommitted, so nothing
            // changes.
            if (r.empty()) {
                logger::Info("LandingPageInfo.Modify other edit");
                return pub::StatusOtherEdit;
            }
            ReadRow(r[0], *this);
            w.commit();
        } catch (const std::exception& e) {
            err = Fail("LandingPageInfo.Modify db.QueryRow failed", e);
            return pub::StatusInternalError;
        }
    }
    // The update is already committed, so a failing fill here returns an error status without
    // undoing it.
    return FillLinks(*this, err);
}

}  // namespace pg

// The codec and row reader of the records of landingpage.h.
template struct codec::Record<pg::LandingPageInfo>;
template struct pg::RowReader<pg::LandingPageInfo>;
