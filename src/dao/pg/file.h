#pragma once
// A stored file as other records show it, and its reader through the record
// cache.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct File {
    int32_t fileid = 0;
    std::string filehash;
    std::string miniofilename;
    std::string originfilename;
    int32_t filekey = 0;
    std::string filepath;
    std::string fileuri;
    std::string mime;
    std::string filetype;
    int32_t isimage = 0;
    std::string model;
    double longitude = 0;
    double latitude = 0;
    int64_t size = 0;
    std::string fileurl;
    std::string datetimeoriginal;
    codec::Timestamp uploadtime;
    std::string source;
    int32_t createuserid = 0;
    std::string createusername;
    codec::Timestamp ts;

    // Fills the record whose fileid is set, through the record cache, with a
    // download URL valid for 24 hours. Returns the status; `err` gets the error.
    pub::ResStatus GetFileInfoByID(std::string& err);
};
BOOST_DESCRIBE_STRUCT(File, (),
                      (fileid, filehash, miniofilename, originfilename, filekey, filepath, fileuri, mime, filetype,
                       isimage, model, longitude, latitude, size, fileurl, datetimeoriginal, uploadtime, source,
                       createuserid, createusername, ts))

}  // namespace pg
