#include "control/user.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "control/binding.h"
#include "dao/pg/user.h"
#include "pkg/minio/minio.h"
#include "pkg/mysf/mysf.h"
#include "pkg/security/password.h"
#include "pkg/security/rsa.h"

namespace control {

namespace {

// No reply carries a password or its stored form.
void Scrub(pg::User& u) { u.password.clear(); }
void Scrub(std::vector<pg::User>& us) {
    for (auto& u : us) u.password.clear();
}

template <class T>
void Reply(route::Context& c, pub::ResStatus s, T& v) {
    Scrub(v);
    ResponseSuccess(c, s, v);
}

template <class T>
bool BindUser(route::Context& c, std::string_view logMsg, T& req) {
    // A user record carries no rules of its own; the records it embeds are
    // referred to by id only, so their rules do not apply here.
    return BindAs(c, logMsg, req, false);
}

template <class T>
bool Current(route::Context& c, std::string_view handler, T& req, int32_t& uid) {
    auto [id, err] = GetCurrentUser(c);
    if (!err.empty()) {
        logger::Error(std::string(handler) + " getCurrentUser failed", {logger::Err(err)});
        Scrub(req);
        ResponseErrorWithMsg(c, pub::CodeInternalError, req);
        return false;
    }
    uid = id;
    return true;
}

// Decrypts the password the client sent under the server's key and puts its
// stored form in its place. On failure answers 1099.
bool ToStoredPassword(route::Context& c, std::string_view handler, pg::User& u) {
    std::string plain, stored, err;
    if (u.password.empty()) err = "empty password";
    else err = security::QvRsa.DecryptBase64(u.password, plain);
    if (err.empty()) err = security::EncryptPassword(plain, stored);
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

void GetUsersHandler(route::Context& c) {
    std::vector<pg::User> users;
    pub::ResStatus s = pg::GetUsers(users);
    Reply(c, s, users);
}

void GetMenuHandler(route::Context& c) { ResponseSuccess(c, pub::StatusOK, pg::SysFunctionList); }

void CheckUserCodeExistHandler(route::Context& c) {
    pg::User u;
    if (!BindUser(c, "CheckUserCodeExistHandler invalid param", u)) return;
    Reply(c, u.CheckUserCodeExist(), u);
}

void CheckUserNameExistHandler(route::Context& c) {
    pg::User u;
    if (!BindUser(c, "CheckUserNameExistHandler invalid param", u)) return;
    Reply(c, u.CheckUserNameExist(), u);
}

void AddUserHandler(route::Context& c) {
    pg::User u;
    if (!BindUser(c, "AddUserHandler invalid param", u)) return;
    if (!Current(c, "AddUserHandler", u, u.createuser.id)) return;
    if (!ToStoredPassword(c, "AddUserHandler", u)) return;
    pub::ResStatus s = u.Add();
    Reply(c, s, u);
}

void EditUserHandler(route::Context& c) {
    pg::User u;
    if (!BindUser(c, "EditUserHandler invalid param", u)) return;
    if (!u.password.empty() && !ToStoredPassword(c, "EditUserHandler", u)) return;
    if (!Current(c, "EditUserHandler", u, u.modifyuser.id)) return;
    pub::ResStatus s = u.Edit();
    Reply(c, s, u);
}

void DeleteUserHandler(route::Context& c) {
    pg::User u;
    if (!BindUser(c, "DeleteUserHandler invalid param", u)) return;
    if (!Current(c, "DeleteUserHandler", u, u.modifyuser.id)) return;
    pub::ResStatus s = u.Delete();
    Reply(c, s, u);
}

void DeleteUsersHandler(route::Context& c) {
    std::vector<pg::User> users;
    if (!BindList(c, "DeleteUsersHandler invalid param", users, false)) return;
    int32_t uid = 0;
    if (!Current(c, "DeleteUsersHandler", users, uid)) return;
    pub::ResStatus s = pg::DeleteUsers(users, uid);
    Reply(c, s, users);
}

void UserInfoHandler(route::Context& c) {
    auto [id, err] = GetCurrentUser(c);
    if (!err.empty()) {
        logger::Error("UserInfoHandler getCurrentUser failed", {logger::Err(err)});
        ResponseError(c, pub::CodeInternalError);
        return;
    }
    pg::User u;
    u.id = id;
    pub::ResStatus s = pg::GetUserInfoByID(u);
    Reply(c, s, u);
}

void ModifyProfileHandler(route::Context& c) {
    pg::User u;
    if (!BindUser(c, "ModifyProfileHandler invalid param", u)) return;
    if (!Current(c, "ModifyProfileHandler", u, u.modifyuser.id)) return;
    pub::ResStatus s = u.ModifyProfile();
    Reply(c, s, u);
}

void ChangeUserAvatarHandler(route::Context& c) {
    // The picture goes to a temporary file on its way to the object store, so
    // a large upload is never held in memory.
    char path[] = "/tmp/qv-avatar-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) {
        logger::Error("ChangeUserAvatarHandler file.Open failed:", {logger::Err("cannot create a temporary file")});
        c.DrainBody();
        ResponseError(c, pub::CodeInvalidParm);
        return;
    }
    ::close(fd);
    struct Remove {
        const char* p;
        ~Remove() { std::remove(p); }
    } removeTemp{path};

    std::string filename, otherField;
    bool found = false, inFile = false, writeFailed = false;
    int64_t size = 0;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const httplib::ContentReader* reader = c.Reader();
        bool ok = false;
        if (reader) {
            ok = (*reader)(
                [&](const httplib::MultipartFormData& part) {
                    inFile = !found && part.name == "file";
                    if (inFile) {
                        found = true;
                        filename = part.filename;
                    }
                    return true;
                },
                [&](const char* data, size_t len) {
                    if (!inFile) return true;
                    out.write(data, static_cast<std::streamsize>(len));
                    if (!out) writeFailed = true;
                    size += static_cast<int64_t>(len);
                    return !writeFailed;
                });
        } else {
            // The body was already read (or is absent): take the parsed form.
            const auto& req = c.Req();
            if (req.has_file("file")) {
                const auto& f = req.get_file_value("file");
                found = true;
                filename = f.filename;
                out.write(f.content.data(), static_cast<std::streamsize>(f.content.size()));
                size = static_cast<int64_t>(f.content.size());
                ok = static_cast<bool>(out);
            }
        }
        out.close();
        if (!ok || !found) {
            logger::Error("ChangeUserAvatarHandler invalid param:", {logger::Err("no readable file part named file")});
            ResponseError(c, pub::CodeInvalidParm);
            return;
        }
        if (writeFailed || !out) {
            logger::Error("ChangeUserAvatarHandler file.Open failed:", {logger::Err("cannot write the temporary file")});
            ResponseError(c, pub::CodeInvalidParm);
            return;
        }
    }

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logger::Error("ChangeUserAvatarHandler file.Open failed:", {logger::Err("cannot read the temporary file")});
        ResponseError(c, pub::CodeInvalidParm);
        return;
    }
    // The object name is a fresh id and the extension of the uploaded name.
    std::string base = filename.substr(filename.find_last_of("/\\") == std::string::npos
                                           ? 0
                                           : filename.find_last_of("/\\") + 1);
    std::string ext;
    if (auto dot = base.rfind('.'); dot != std::string::npos) ext = base.substr(dot);
    // The name the client gave must not shape the object key beyond a plain
    // extension.
    if (ext.size() > 17 || !std::all_of(ext.begin() + (ext.empty() ? 0 : 1), ext.end(),
                                        [](unsigned char ch) { return std::isalnum(ch) != 0; }))
        ext.clear();
    std::string object = std::to_string(mysf::NextID()) + ext;
    if (std::string err = minio::UploadFile(object, in, size); !err.empty()) {
        logger::Error("ChangeUserAvatarHandler minio.UploadFile failed:", {logger::Err(err)});
        ResponseError(c, pub::CodeInvalidParm);
        return;
    }
    std::string url;
    if (std::string err = minio::GetFileUrl(object, std::chrono::hours(24), url); !err.empty()) {
        logger::Error("ChangeUserAvatarHandler  minio.GetFileUrl failed:", {logger::Err(err)});
        ResponseError(c, pub::CodeInvalidParm);
        return;
    }
    ResponseSuccess(c, pub::StatusOK, url);
}

}  // namespace control
