/*
 * Handlers for login, logout, password change and reading the public key. Login and logout first
 * check the XClientType header through KnownClientType. Login fills the request's own client
 * details into the bound body and answers pg::Login's status with the token. Logout and password
 * change read the session's user with GetCurrentUser and answer internal error when that fails.
 * Password change takes three texts that are base64 of RSA ciphertext made with the public half of
 * security::QvRsa, which GetPublicKeyHandler hands out.
 */
#include "control/auth.h"

#include "control/frame.h"
#include "dao/pg/org/changePwd.h"
#include "dao/pg/org/login.h"
#include "dao/pg/org/onlineUser.h"
#include "pkg/security/base64.h"
#include "pkg/security/rsa.h"

namespace control {

namespace {

// Checks the XClientType header of login and logout; answers 1103 when it is
// missing and 1102 when it names neither client type.
bool KnownClientType(http::Context& c, const std::string& handler, std::string& clientType) {
    // An empty header value counts as missing; clientType is written even when the check then
    // fails.
    clientType = c.Header("XClientType");
    if (clientType.empty()) {
        logger::Info(handler + " check ClientType Empty");
        ResponseError(c, pub::CodeClientEmpty);
        return false;
    }
    if (!pg::IsClientType(clientType)) {
        logger::Info(handler + " check ClientType unknown");
        ResponseError(c, pub::CodeClientUnknown);
        return false;
    }
    return true;
}

}  // namespace

void LoginHandler(http::Context& c) {
    std::string clientType;
    // The header is checked before the body is bound, so a bad client type is answered without
    // reading the body.
    if (!KnownClientType(c, "LoginHandler", clientType)) return;
    pg::ParamLogin p;
    if (!BindJSONLog(c, "Login with invalid param", p)) return;
    // What the request itself says wins over anything the body claims.
    p.clientip = c.ClientIP();
    p.clientType = clientType;
    p.useragent = c.Header("User-Agent");
    std::string token, err;
    // The token is answered as it stands after the call, whatever the status is.
    pub::ResStatus status = pg::Login(p, token, err);
    ResponseSuccess(c, status, token);
}

void LogoutHandler(http::Context& c) {
    std::string clientType;
    if (!KnownClientType(c, "LogoutHandler", clientType)) return;
    auto [uid, uerr] = GetCurrentUser(c);
    if (!uerr.empty()) {
        logger::Error("LogoutHandler getCurrentUser failed", {logger::Err(uerr)});
        ResponseError(c, pub::CodeInternalError);
        return;
    }
    pg::OnlineUser ou;
    // Only this user's session on the requesting client type is removed; a session on another
    // client type stays.
    ou.user.id = uid;
    ou.clienttype = clientType;
    std::string err;
    // Any status other than OK is answered as internal error, not passed through.
    if (ou.Del(err) != pub::StatusOK) {
        logger::Error("LogoutHandler ou.Del failed", {logger::Err(err)});
        ResponseError(c, pub::CodeInternalError);
        return;
    }
    ResponseSuccess(c, pub::StatusOK, nullptr);
}

void ChangeUserPasswordHandler(http::Context& c) {
    pg::ParamChangePwd p;
    if (!BindJSON(c, "ChangeUserPasswordHandler", p)) return;
    auto [uid, uerr] = GetCurrentUser(c);
    if (!uerr.empty()) {
        logger::Error("ChangeUserPasswordHandler getCurrentUser failed", {logger::Err(uerr)});
        ResponseError(c, pub::CodeInternalError);
        return;
    }

    struct Field {
        std::string* text;
        const char* decodeLog;
        const char* decryptLog;
    };
    // There is one entry for each posted secret, with its own log texts, so the two loops below
    // can report which field failed.
    const Field fields[] = {
        {&p.password, "ChangeUserPasswordHandler base64.StdEncoding.DecodeString(p.Password) failed",
         "ChangeUserPasswordHandler security.QvRsa.Decrypt(op) failed"},
        {&p.newpwd, "ChangeUserPasswordHandler base64.StdEncoding.DecodeString(p.NewPassword) failed",
         "ChangeUserPasswordHandler security.QvRsa.Decrypt(np) failed"},
        {&p.confirmnewpwd, "ChangeUserPasswordHandler base64.StdEncoding.DecodeString(p.ConfirmNewPwd)",
         "ChangeUserPasswordHandler security.QvRsa.Decrypt(cnp) failed"},
    };
    std::string cipher[3];
    // All three texts are decoded before any decryption, so bad base64 in any field ends the
    // request before decryption starts.
    for (size_t i = 0; i < 3; ++i) {
        if (!security::Base64Decode(*fields[i].text, cipher[i])) {
            logger::Error(fields[i].decodeLog, {logger::Err("illegal base64 data")});
            ResponseError(c, pub::CodeInternalError);
            return;
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        std::string plain;
        // Each field is replaced by its plaintext only after its own decryption succeeds;
        // ChangePassword below sees only plaintexts.
        if (std::string err = security::QvRsa.Decrypt(cipher[i], plain); !err.empty()) {
            logger::Error(fields[i].decryptLog, {logger::Err(err)});
            ResponseError(c, pub::CodeInternalError);
            return;
        }
        *fields[i].text = std::move(plain);
    }

    // Only the session's user changes a password, whatever id the body names.
    p.id = uid;
    std::string err;
    pub::ResStatus status = p.ChangePassword(err);
    if (status == pub::StatusOK) {
        // The user's session on the other client type ends; the session that
        // made the change stays.
        std::string own = c.Header("XClientType");
        // Types are compared with the header value; when the header is absent, own is empty and no
        // type is skipped, so the session on every client type is ended.
        for (auto type : pg::kClientTypes) {
            if (type == own) continue;
            pg::OnlineUser other;
            other.user.id = uid;
            other.clienttype = std::string(type);
            bool found = false;
            std::string e;
            // A failed lookup or delete is only logged; the password change still counts as done.
            if (other.Get(found, e) != pub::StatusOK) {
                logger::Error("ChangeUserPasswordHandler end other session failed", {logger::Err(e)});
                continue;
            }
            if (found && other.Del(e) != pub::StatusOK)
                logger::Error("ChangeUserPasswordHandler end other session failed", {logger::Err(e)});
        }
    }
    // The answer carries ChangePassword's status, not the results of ending the sessions.
    ResponseSuccess(c, status, nullptr);
}

void GetPublicKeyHandler(http::Context& c) { ResponseSuccess(c, pub::StatusOK, security::QvRsa.publicKey); }

}  // namespace control
