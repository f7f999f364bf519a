#pragma once
// Stored files: one filelist row per upload, written once and never changed.
// Objects live in the store; a record read here carries a download URL.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "dao/pg/core/rows.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct File {
    int32_t fileid = 0;             // row id; 0 means no file
    std::string filehash;           // SHA-256 of the content, lower-case hex
    std::string miniofilename;      // object name in the bucket
    std::string originfilename;     // the uploaded file's own name
    int32_t filekey = 0;            // the client's index of the file in its batch
    std::string filepath;           // never filled
    std::string fileuri;            // never filled
    std::string mime;               // never filled
    std::string filetype;           // extension with its dot, e.g. ".jpg"
    int32_t isimage = 0;            // 1 picture, 0 other file
    std::string model;              // camera model of a photo
    double longitude = 0;
    double latitude = 0;
    int64_t size = 0;               // bytes
    std::string fileurl;            // presigned download URL, made on read
    std::string datetimeoriginal;   // twelve digits, year to minute
    codec::Timestamp uploadtime;    // when the service received it (column uploaddate)
    std::string source;             // "browser" from the web client
    int32_t createuserid = 0;       // the uploading user
    std::string createusername;     // never filled
    codec::Timestamp ts;

    // Inserts the row (fileid set) and makes fileurl. The row stays when the
    // URL fails; the URL error is returned.
    std::string Add();
    // Fills the record whose fileid is set, through the record cache.
    // 11203 when no such row; 90902 on database, URL or cache failures.
    pub::ResStatus GetFileInfoByID(std::string& err);
    // Fills the record of a stored file with this filehash (filekey and
    // filehash keep the caller's values), or sets fileid 0 and fileurl ""
    // when none. Returns "" or the error.
    std::string GetFileInfoByHash();
    // As GetFileInfoByHash; urlOnly tells that the error came from the URL
    // signing after a successful read (fileurl is then empty).
    std::string GetFileInfoByHash(bool& urlOnly);
};

BOOST_DESCRIBE_STRUCT(File, (),
                      (fileid, filehash, miniofilename, originfilename, filekey, filepath, fileuri, mime, filetype,
                       isimage, model, longitude, latitude, size, fileurl, datetimeoriginal, uploadtime, source,
                       createuserid, createusername, ts))

}  // namespace pg

// The codec and row reader of these records, compiled once in file.cpp.
extern template struct codec::Record<pg::File>;
extern template struct pg::RowReader<pg::File>;
