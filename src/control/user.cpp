/*
 * Handlers of the user routes bind a JSON user record, fill in the current user's id as creator or
 * modifier, swap a client-encrypted password for its stored form where needed, run the matching
 * pg::User operation and reply with the record after clearing its password. The avatar handler
 * reads a multipart upload instead, streams its "file" part from the upload's temporary file to
 * object storage under a fresh id plus a checked extension, and answers with a link.
 */
#include "control/user.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "control/frame.h"
#include "control/upload.h"
#include "dao/pg/org/user.h"
#include "pkg/minio/minio.h"
#include "pkg/mysf/mysf.h"
#include "pkg/security/password.h"
#include "pkg/security/rsa.h"

namespace control {

namespace {

// No reply carries a password or its stored form.
void Scrub(pg::User& u) { u.password.clear(); }
// Clears the password of every user in the list, so list replies carry none either.
void Scrub(std::vector<pg::User>& us) {
    for (auto& u : us) u.password.clear();
}

// Scrub must have an overload for T, so Reply serves only pg::User and a vector of them; v is
// changed in place before it is sent.
template <class T>
void Reply(http::Context& c, pub::ResStatus s, T& v) {
    Scrub(v);
    ResponseSuccess(c, s, v);
}

template <class T>
bool BindUser(http::Context& c, std::string_view logMsg, T& req) {
    // A user record carries no rules of its own; the records it embeds are
    // referred to by id only, so their rules do not apply here.
    return BindJSONLog(c, logMsg, req, Rules::Skip);
}

// Looks up the session's user id. On failure it logs, clears the request's password, answers an
// internal error carrying the request and returns false so the caller stops. uid is written only
// on success, so callers pass the record's creator or modifier id field directly.
template <class T>
bool Current(http::Context& c, std::string_view handler, T& req, int32_t& uid) {
    auto [id, err] = GetCurrentUser(c);
    if (!err.empty()) {
        logger::Error(detail::NoUserText(handler), {logger::Err(err)});
        Scrub(req);
        ResponseErrorWithMsg(c, pub::CodeInternalError, req);
        return false;
    }
    uid = id;
    return true;
}

// Decrypts the password the client sent under the server's key and puts its
// stored form in its place. On failure answers 1099.
bool ToStoredPassword(http::Context& c, std::string_view handler, pg::User& u) {
    std::string plain, stored, err;
    if (u.password.empty()) err = "empty password";
    else err = security::QvRsa.DecryptBase64(u.password, plain);
    if (err.empty()) err = security::EncryptPassword(plain, stored);
    // The plain text is zeroed and the sent text dropped on every path, success or not.
    std::fill(plain.begin(), plain.end(), '\0');
    u.password.clear();
    if (!err.empty()) {
        logger::Error(std::string(handler) + " password decrypt failed", {logger::Err(err)});
        ResponseError(c, pub::CodeInternalError);
        return false;
    }
    u.password = std::move(stored);
    return true;
}

}  // namespace

void GetUsersHandler(http::Context& c) {
    std::vector<pg::User> users;
    std::string err;
    pub::ResStatus s = pg::GetUsers(users, err);
    Reply(c, s, users);
}

void GetMenuHandler(http::Context& c) { ResponseSuccess(c, pub::StatusOK, pg::SysFunctionList); }

void CheckUserCodeExistHandler(http::Context& c) {
    pg::User u;
    if (!BindUser(c, "CheckUserCodeExistHandler invalid param", u)) return;
    std::string err;
    Reply(c, u.CheckUserCodeExist(err), u);
}

void CheckUserNameExistHandler(http::Context& c) {
    pg::User u;
    if (!BindUser(c, "CheckUserNameExistHandler invalid param", u)) return;
    std::string err;
    Reply(c, u.CheckUserNameExist(err), u);
}

void AddUserHandler(http::Context& c) {
    pg::User u;
    if (!BindUser(c, "AddUserHandler invalid param", u)) return;
    if (!Current(c, "AddUserHandler", u, u.createuser.id)) return;
    if (!ToStoredPassword(c, "AddUserHandler", u)) return;
    std::string err;
    pub::ResStatus s = u.Add(err);
    Reply(c, s, u);
}

void EditUserHandler(http::Context& c) {
    pg::User u;
    if (!BindUser(c, "EditUserHandler invalid param", u)) return;
    // A password is converted only when one was sent; otherwise the record goes to Edit with an
    // empty password.
    if (!u.password.empty() && !ToStoredPassword(c, "EditUserHandler", u)) return;
    if (!Current(c, "EditUserHandler", u, u.modifyuser.id)) return;
    std::string err;
    pub::ResStatus s = u.Edit(err);
    Reply(c, s, u);
}

void DeleteUserHandler(http::Context& c) {
    pg::User u;
    if (!BindUser(c, "DeleteUserHandler invalid param", u)) return;
    if (!Current(c, "DeleteUserHandler", u, u.modifyuser.id)) return;
    std::string err;
    pub::ResStatus s = u.Delete(err);
    Reply(c, s, u);
}

void DeleteUsersHandler(http::Context& c) {
    std::vector<pg::User> users;
    if (!BindJSONList(c, "DeleteUsersHandler invalid param", users)) return;
    int32_t uid = 0;
    // The list has no single record to stamp, so the modifier id goes to DeleteUsers on its own.
    if (!Current(c, "DeleteUsersHandler", users, uid)) return;
    std::string err;
    pub::ResStatus s = pg::DeleteUsers(users, uid, err);
    Reply(c, s, users);
}

void UserInfoHandler(http::Context& c) {
    auto [id, err] = GetCurrentUser(c);
    if (!err.empty()) {
        logger::Error("UserInfoHandler getCurrentUser failed", {logger::Err(err)});
        ResponseError(c, pub::CodeInternalError);
        return;
    }
    pg::User u;
    u.id = id;
    pub::ResStatus s = pg::GetUserInfoByID(u, err);
    Reply(c, s, u);
}

void ModifyProfileHandler(http::Context& c) {
    pg::User u;
    if (!BindUser(c, "ModifyProfileHandler invalid param", u)) return;
    if (!Current(c, "ModifyProfileHandler", u, u.modifyuser.id)) return;
    std::string err;
    pub::ResStatus s = u.ModifyProfile(err);
    Reply(c, s, u);
}

void ChangeUserAvatarHandler(http::Context& c) {
    // The picture waits in the upload's unlinked temporary file, never whole
    // in memory.
    UploadForm form;
    if (std::string err = ReadUploadForm(c, form); !err.empty()) {
        logger::Error("ChangeUserAvatarHandler invalid param:", {logger::Err(err)});
        ResponseError(c, pub::CodeInvalidParm);
        return;
    }
    // Only the first part named file is used; any further parts of that name are ignored.
    auto part = form.files.find("file");
    if (part == form.files.end() || part->second.empty()) {
        logger::Error("ChangeUserAvatarHandler invalid param:", {logger::Err("no file part named file")});
        ResponseError(c, pub::CodeInvalidParm);
        return;
    }
    const FormFile& f = part->second.front();
    // The object name is a fresh id and the extension of the uploaded name;
    // the client's name must not shape the key beyond a plain extension.
    std::string base = f.filename.substr(f.filename.find_last_of("/\\") == std::string::npos
                                             ? 0
                                             : f.filename.find_last_of("/\\") + 1);
    std::string ext;
    // The extension runs from the last dot, dot included: "me.photo.png" gives ".png"; no dot
    // gives none.
    if (auto dot = base.rfind('.'); dot != std::string::npos) ext = base.substr(dot);
    // An extension longer than 17 bytes or with a non-alphanumeric byte after the dot is dropped,
    // so ".p-g" becomes empty; a lone "." passes, as the range checked is empty.
    if (ext.size() > 17 || !std::all_of(ext.begin() + (ext.empty() ? 0 : 1), ext.end(),
                                        [](unsigned char ch) { return std::isalnum(ch) != 0; }))
        ext.clear();
    std::string object = std::to_string(mysf::NextID()) + ext;
    // Reads only f.size bytes from f.offset in the body's file, so the upload goes out without
    // being loaded whole.
    SliceStream in(form.fd, f.offset, f.size);
    if (std::string err = minio::UploadFile(object, in, f.size, f.sha256, c.Req().handed); !err.empty()) {
        logger::Error("ChangeUserAvatarHandler minio.UploadFile failed:", {logger::Err(err)});
        ResponseError(c, pub::CodeInvalidParm);
        return;
    }
    std::string url;
    // The link asked for is good for 24 hours; a failure here answers the same code as an upload
    // failure.
    if (std::string err = minio::GetFileUrl(object, std::chrono::hours(24), url); !err.empty()) {
        logger::Error("ChangeUserAvatarHandler  minio.GetFileUrl failed:", {logger::Err(err)});
        ResponseError(c, pub::CodeInvalidParm);
        return;
    }
    ResponseSuccess(c, pub::StatusOK, url);
}

}  // namespace control
