/*
 * Fills a File by id, first from the record cache and otherwise from filelist. It then adds a
 * presigned download URL and stores the filled record in the cache, so later reads skip the
 * database.
 */
#include "dao/pg/file.h"

#include <chrono>

#include "dao/cache/cache.h"
#include "dao/pg/pool.h"
#include "dao/pg/rowreader.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pkg/minio/minio.h"

namespace pg {

namespace {

constexpr Stmt kGetFileByID{"file.getbyid", R"SQL(select miniofilename, originfilename, filekey, filetype, isimage,
    model, longitude, latitude, size, datetimeoriginal, uploaddate as uploadtime, createuserid, filehash, source, ts
    from filelist where id=$1)SQL"};

constexpr std::chrono::hours kURLLife{24};

}  // namespace

pub::ResStatus File::GetFileInfoByID(std::string& err) {
    int32_t exist = 0;
    std::string cached;
    // Any cache error or a missing copy falls through to the database read; only a copy that does
    // not decode fails the call.
    if (cache::Get(pub::DocFile, fileid, exist, cached).empty() && exist == 1) {
        if (err = codec::Decode(cached, *this); !err.empty()) {
            logger::Error("file getFileInfoByID json.Unmarshal failed", {logger::Err(err)});
            return pub::StatusInternalError;
        }
        return pub::StatusOK;
    }

    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        // A write transaction wraps the single read; the commit ends it before the result is used.
        pqxx::work w(*c);
        pqxx::result r = Exec(w, kGetFileByID, fileid);
        w.commit();
        // A missing row gives StatusFileNotExist and clears the creator and the URL, while other
        // fields keep their old values.
        if (r.empty()) {
            createuserid = 0;
            fileurl.clear();
            err = "sql: no rows in result set";
            return pub::StatusFileNotExist;
        }
        ReadRow(r[0], *this);
    } catch (const std::exception& e) {
        err = e.what();
        logger::Error("file getFileInfoByID db.queryrow failed");
        return pub::StatusInternalError;
    }

    // The URL is cached with the record, so a later cache hit returns the URL made when the record
    // was stored.
    if (err = minio::GetFileUrl(miniofilename, kURLLife, fileurl); !err.empty()) {
        logger::Error("file.getFileInfoByID minio.GetFileUrl failed", {logger::Err(err)});
        return pub::StatusInternalError;
    }
    // A failed cache write fails the call even though the record is already filled.
    if (err = cache::Set(pub::DocFile, fileid, codec::Encode(*this)); !err.empty()) {
        logger::Error("file getFileInfoByID cache.Set failed", {logger::Err(err)});
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

}  // namespace pg
