/*
 * Writes and reads filelist rows for File. Add inserts one row and signs its download URL.
 * GetFileInfoByID serves a record through the record cache and fills the cache on a miss.
 * GetFileInfoByHash looks a stored file up by content hash without the cache. Each takes a pooled
 * connection and runs one statement outside any transaction, and each successful read ends by
 * signing a URL from the object store.
 */
#include "dao/pg/core/file.h"

#include "dao/cache/cache.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pkg/minio/minio.h"
#include "pub/doctype.h"

namespace pg {

namespace {

constexpr Stmt kFileAdd{"file.add", R"(
insert into filelist (miniofilename, originfilename, filekey, filetype, isimage, model, longitude, latitude,
                      size, datetimeoriginal, uploaddate, createuserid, filehash, source)
values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)
returning id)"};

// No id column: fileid keeps the value the caller set, which is the lookup key.
constexpr Stmt kFileByID{"file.byid", R"(
select miniofilename, originfilename, filekey, filetype, isimage, model, longitude, latitude, size,
       datetimeoriginal, uploaddate as uploadtime, createuserid, filehash, source, ts
from filelist where id = $1)"};

// Several rows may share a hash; any of them serves.
constexpr Stmt kFileByHash{"file.byhash", R"(
select id as fileid, miniofilename, originfilename, filetype, isimage, model, longitude, latitude, size,
       datetimeoriginal, source, uploaddate as uploadtime, createuserid, ts
from filelist where filehash = $1 limit 1)"};

const char* kNoRows = "no rows in result set";

}  // namespace

std::string File::Add() {
    std::string err;
    auto c = Acquire(err);
    if (!c) return err;
    try {
        // One statement: it commits by itself, a round trip cheaper than a
        // transaction around it.
        pqxx::nontransaction tx(*c);
        auto r = Exec(tx, kFileAdd, miniofilename, originfilename, filekey, filetype, isimage, model, longitude,
                      latitude, size, datetimeoriginal, uploadtime, createuserid, filehash, source);
        // r.at throws when the insert returns no row, which lands in the catch below.
        fileid = r.at(0).at(0).as<int32_t>();
    } catch (const std::exception& e) {
        // A failed insert leaves fileid 0, so the record reads as no file.
        fileid = 0;
        return Fail("file.Add stmt.QueryRow failed", e);
    }
    return minio::GetFileUrl(miniofilename, minio::kUrlLifetime, fileurl);
}

pub::ResStatus File::GetFileInfoByID(std::string& err) {
    err.clear();
    int32_t exist = 0;
    std::string copy;
    if (cache::Get(pub::DocFile, fileid, exist, copy).empty() && exist == 1) {
        // A cached copy that does not decode answers 90902 rather than falling back to the table.
        if (err = codec::Decode(copy, *this); !err.empty()) {
            logger::Error("file getFileInfoByID json.Unmarshal failed", {logger::Err(err)});
            return pub::StatusInternalError;
        }
        return pub::StatusOK;
    }

    auto c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    try {
        pqxx::nontransaction tx(*c);
        auto r = Exec(tx, kFileByID, fileid);
        if (r.empty()) {
            // Only the owner and URL are reset; other fields keep whatever the caller's record
            // held.
            createuserid = 0;
            fileurl.clear();
            err = kNoRows;
            return pub::StatusFileNotExist;
        }
        ReadRow(r[0], *this);
    } catch (const std::exception& e) {
        logger::Error("file getFileInfoByID db.queryrow failed");
        err = e.what();
        return pub::StatusInternalError;
    }

    if (err = minio::GetFileUrl(miniofilename, minio::kUrlLifetime, fileurl); !err.empty()) {
        logger::Error("file.getFileInfoByID minio.GetFileUrl failed", {logger::Err(err)});
        return pub::StatusInternalError;
    }
    // Stored after signing, so the copy carries fileurl and a later hit serves that same URL
    // without signing again. A failing Set answers 90902 though the record is already filled.
    if (err = cache::Set(pub::DocFile, fileid, codec::Encode(*this)); !err.empty()) {
        logger::Error("file getFileInfoByID cache.Set failed", {logger::Err(err)});
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

std::string File::GetFileInfoByHash() {
    bool urlOnly = false;
    return GetFileInfoByHash(urlOnly);
}

std::string File::GetFileInfoByHash(bool& urlOnly) {
    urlOnly = false;
    std::string err;
    auto c = Acquire(err);
    if (!c) return err;
    try {
        pqxx::nontransaction tx(*c);
        auto r = Exec(tx, kFileByHash, filehash);
        if (r.empty()) {
            // No match is not an error: an empty result with fileid 0 tells the caller the hash is
            // new.
            fileid = 0;
            fileurl.clear();
            return "";
        }
        ReadRow(r[0], *this);
    } catch (const std::exception& e) {
        logger::Error("file GetFileInfoByHash db.queryrow failed");
        return e.what();
    }
    err = minio::GetFileUrl(miniofilename, minio::kUrlLifetime, fileurl);
    // Only this step can give an error after the record has been filled from its row.
    urlOnly = !err.empty();
    return err;
}

}  // namespace pg

// The codec and row reader of the records of file.h.
template struct codec::Record<pg::File>;
template struct pg::RowReader<pg::File>;
