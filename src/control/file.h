#pragma once
// Handlers of the /file group: uploads and look-ups of stored files by hash.
#include "http/context.h"

namespace control {

// POST /api/v1/file/receive: a multipart form of file parts ("files") with ten
// parallel text fields; answers the stored File records in upload order.
void UpLoadFilesHandler(http::Context& c);
// POST /api/v1/file/getfilebyhash: one File whose filehash is looked up.
void GetFileInfoByHashHandler(http::Context& c);
// POST /api/v1/file/getfilesbyhash: an array of File, each looked up.
void GetFilesByHashHandler(http::Context& c);

}  // namespace control
