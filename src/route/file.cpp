/*
 * Registers three session-guarded POST routes under /file.
 */
#include "control/file.h"
#include "route/groups.h"

namespace route {

void FileRoute(Group& v1) {
    Group g = v1.Sub("/file", Guard::Session);
    // Spooled to a file, free of the body limits, once the checks pass on its header.
    g.Upload("/receive", control::UpLoadFilesHandler);
    g.Post("/getfilebyhash", control::GetFileInfoByHashHandler);
    g.Post("/getfilesbyhash", control::GetFilesByHashHandler);
}

}  // namespace route
