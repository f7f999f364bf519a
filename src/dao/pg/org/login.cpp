#include "dao/pg/org/login.h"

#include "dao/cache/cache.h"
#include "dao/pg/org/onlineUser.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/pool.h"
#include "pub/cachekeys.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pkg/jwt/jwt.h"
#include "pkg/mysf/mysf.h"
#include "pkg/security/base64.h"
#include "pkg/security/password.h"
#include "pkg/security/rsa.h"
#include "setting/setting.h"

namespace pg {

namespace {

constexpr Stmt kLoginUser{"login.user",
                          "select id,password,status,locked from sysuser where usercode = $1 and dr=0 and "
                          "isoperator=1 limit 1"};
constexpr Stmt kFaultInsert{"loginfault.insert",
                            "insert into sysloginfault(user_id,usercode,clientip,useragent,type) "
                            "values($1,$2,$3,$4,$5)"};
constexpr Stmt kFaultCountUser{"loginfault.countuser",
                               "select count(id) as faultnum from sysloginfault where ts > (current_timestamp - "
                               "interval '30 minutes') and type = 1 and  user_id = $1  "};
constexpr Stmt kFaultCountIP{"loginfault.countip",
                             "select count(id) as falultnum from sysloginfault where ts > (current_timestamp - "
                             "interval '30 minutes') and type=2 and clientip=$1"};
constexpr Stmt kLockUser{"login.lockuser", "update sysuser set locked = 1 ,ts=current_timestamp where id=$1 and dr=0"};
// One user's logins, one at a time: the lock state, the password check and
// the failure count are read and written under it, so that parallel wrong
// passwords cannot all pass the lock check before the first is counted.
constexpr Stmt kLoginUserLock{"login.userlock", "select pg_advisory_xact_lock(hashtext('sysuser.login'), $1::int4)"};
constexpr Stmt kLoginUserState{"login.userstate",
                               "select password,status,locked from sysuser where id = $1 and dr=0 and isoperator=1"};
// Only the password column: the stamp and the modifier stay as they were.
constexpr Stmt kRestorePassword{"login.restorepassword", "update sysuser set password=$1 where id=$2"};

// Length of the UTF-8 sequence that starts at s[i], or 0 when it is not a
// valid one (overlong forms, surrogates and values above U+10FFFF included).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

// Stores the password again in the current form once it has verified against
// a value of the earlier, reversible form. Failures are logged only: the
// login itself has succeeded.
void RestorePassword(int32_t userID, const std::string& password) {
    std::string stored;
    if (std::string e = security::EncryptPassword(password, stored); !e.empty()) {
        logger::Error("Login re-store password failed", {logger::Err(e)});
        return;
    }
    Run([&](pqxx::work& w, std::string&) { Exec(w, kRestorePassword, stored, userID); },
        "Login re-store password failed");
}

}  // namespace

std::string FitColumn(std::string_view text, size_t width) {
    std::string out;
    out.reserve(std::min(text.size(), width * 4));
    size_t chars = 0;
    for (size_t i = 0; i < text.size() && chars < width;) {
        size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            if (!(n == 1 && text[i] == '\0')) out.append(text.substr(i, n));
            else out += "\xEF\xBF\xBD";
            i += n;
        }
        ++chars;
    }
    return out;
}

void UserLoginFault::AddLogIn(pqxx::transaction_base& w, std::string& failMsg) {
    failMsg = "UserLoginFault AddLog perpare failed";
    w.conn().prepare(kFaultInsert.name, kFaultInsert.sql);
    failMsg = "UserLoginFault AddLog exec failed";
    w.exec_prepared0(kFaultInsert.name, user_id, usercode, clientip, useragent, type);
}

std::string UserLoginFault::AddLog() {
    return Run([&](pqxx::work& w, std::string& failMsg) { AddLogIn(w, failMsg); }, "UserLoginFault AddLog exec failed");
}

void UserLoginFault::TreatmentInvalidPasswordIn(pqxx::transaction_base& w, std::string& failMsg) {
    failMsg = "UserLoginFault TreatmentInvalidPassword QueryRow failed";
    int64_t faults = Exec(w, kFaultCountUser, user_id)[0][0].as<int64_t>();
    if (faults <= setting::Conf.UserLockTh) return;
    failMsg = "LockUser stmt.exec failed";
    Exec(w, kLockUser, user_id);
}

void UserLoginFault::TreatmentInvalidPassword() {
    Run([&](pqxx::work& w, std::string& failMsg) { TreatmentInvalidPasswordIn(w, failMsg); },
        "UserLoginFault TreatmentInvalidPassword QueryRow failed");
}

void UserLoginFault::TreatmentUserNotExist() {
    int64_t faults = 0;
    std::string err = Run(
        [&](pqxx::work& w, std::string&) { faults = Exec(w, kFaultCountIP, clientip)[0][0].as<int64_t>(); },
        "UserLoginFault TreatmentUserNotExist");
    if (!err.empty()) return;
    if (faults <= setting::Conf.IpLockTh) return;
    // The lock goes under the full address that the lock check looks up; the
    // recorded address may be cut to its column.
    pub::IpLock lock{lockAddress_.empty() ? clientip : lockAddress_, codec::Timestamp::Now()};
    if (std::string e = cache::SetOther(pub::IpLockKey(lock.clientip), codec::Encode(lock)); !e.empty())
        logger::Error("UserLoginFault TreatmentUserNotExist set IpLock failed", {logger::Err(e)});
}

void UserLoginFault::FitColumns() {
    // A failure record must never fail on length: cut each text to its
    // column, or a long User-Agent would leave every failure uncounted.
    lockAddress_ = clientip;
    usercode = FitColumn(usercode, kFaultUserCodeWidth);
    clientip = FitColumn(clientip, kFaultClientIPWidth);
    useragent = FitColumn(useragent, kFaultUserAgentWidth);
}

void UserLoginFault::Process() {
    FitColumns();
    if (!AddLog().empty()) {
        logger::Error("UserLoginFault Process AddLog failed");
        return;
    }
    if (type == kFaultInvalidPassword) TreatmentInvalidPassword();
    else if (type == kFaultUserNotExist) TreatmentUserNotExist();
}

std::string LockUser(int32_t userID) {
    return Run(
        [&](pqxx::work& w, std::string& failMsg) {
            failMsg = "LockUser db.prepare failed";
            w.conn().prepare(kLockUser.name, kLockUser.sql);
            failMsg = "LockUser stmt.exec failed";
            w.exec_prepared0(kLockUser.name, userID);
        },
        "LockUser stmt.exec failed");
}

pub::ResStatus Login(const ParamLogin& p, std::string& token, std::string& err) {
    token.clear();
    std::string cipher;
    if (!security::Base64Decode(p.password, cipher)) {
        err = "illegal base64 data";
        logger::Error("Login base64.StdEncoding.DecodeString failed", {logger::Err(err)});
        return pub::StatusInternalError;
    }
    std::string password;
    if (err = security::QvRsa.Decrypt(cipher, password); !err.empty()) {
        logger::Error("Login security.QvRsa.Decrypt(op) failed", {logger::Err(err)});
        return pub::StatusInternalError;
    }

    bool found = false;
    int32_t userID = 0;
    // A zero byte would end the parameter early and match a shorter code.
    const bool lookup = p.usercode.find('\0') == std::string::npos;
    err = Run(
        [&](pqxx::work& w, std::string&) {
            if (!lookup) return;
            pqxx::result r = Exec(w, kLoginUser, p.usercode);
            if (r.empty()) return;
            found = true;
            userID = r[0][0].as<int32_t>();
        },
        "Login query user information failed:");
    if (!err.empty()) return pub::StatusInternalError;

    UserLoginFault fault;
    fault.usercode = p.usercode;
    fault.clientip = p.clientip;
    fault.useragent = p.useragent;
    if (!found) {
        fault.type = kFaultUserNotExist;
        fault.Process();
        err = "user does not exist";
        return pub::StatusUserNotExist;
    }

    // The user's state is read again, the password checked and a failure
    // counted under the user's login lock, in one transaction.
    fault.user_id = userID;
    fault.type = kFaultInvalidPassword;
    fault.FitColumns();
    std::string lease;
    Lease c = Acquire(lease);
    if (!c) {
        err = lease;
        return pub::StatusInternalError;
    }
    pub::ResStatus verdict = pub::StatusOK;
    bool earlierForm = false;
    std::string failMsg = "Login query user information failed:";
    try {
        auto w = c.Begin();
        Exec(w, kLoginUserLock, userID);
        pqxx::result r = Exec(w, kLoginUserState, userID);
        if (r.empty()) {
            // Deleted since the look-up: as if it had never been there.
            w.commit();
            err = "user does not exist";
            return pub::StatusUserNotExist;
        }
        const std::string stored = r[0][0].as<std::string>();
        const int16_t status = r[0][1].is_null() ? 0 : r[0][1].as<int16_t>();
        const int16_t locked = r[0][2].is_null() ? 0 : r[0][2].as<int16_t>();
        // Disabled and locked users are answered before the password is looked
        // at, and add nothing to either count.
        if (status != 0) verdict = pub::StatusUserDisabled;
        else if (locked != 0) verdict = pub::StatusUserLocked;
        else if (!security::VerifyPassword(stored, password, &earlierForm)) verdict = pub::StatusInvalidPassword;
        if (verdict == pub::StatusInvalidPassword) {
            // A failure record that cannot be written changes no reply.
            try {
                pqxx::subtransaction record(w, "loginfault");
                fault.AddLogIn(record, failMsg);
                fault.TreatmentInvalidPasswordIn(record, failMsg);
                record.commit();
            } catch (const std::exception& e) {
                Fail(failMsg, e);
                logger::Error("UserLoginFault Process AddLog failed");
            }
            failMsg = "Login commit failed";
        }
        w.commit();
    } catch (const std::exception& e) {
        err = Fail(failMsg, e);
        return pub::StatusInternalError;
    }
    if (verdict == pub::StatusInvalidPassword) err = "invalid password";
    if (verdict != pub::StatusOK) return verdict;
    if (earlierForm) RestorePassword(userID, password);

    const std::string tokenID = std::to_string(mysf::NextID());
    int64_t expiry = 0;
    if (err = jwt::GenToken(userID, p.usercode, tokenID, token, expiry); !err.empty()) {
        logger::Error("Login GenToken failed", {logger::Err(err)});
        token.clear();
        return pub::StatusInternalError;
    }

    OnlineUser ou;
    ou.user.id = userID;
    if (pub::ResStatus st = ou.user.GetPersonInfoByID(err); st != pub::StatusOK) {
        token.clear();
        return st;
    }
    ou.id = tokenID;
    ou.clienttype = p.clientType;
    ou.fromip = p.clientip;
    ou.expiretime = expiry;
    if (pub::ResStatus st = ou.Add(err); st != pub::StatusOK) {
        token.clear();
        return st;
    }
    logger::Info("login Success", {logger::Str("user:", p.usercode)});
    err.clear();
    return pub::StatusOK;
}

}  // namespace pg

// The codec of the records of login.h.
template struct codec::Record<pg::ParamLogin>;
template struct codec::Record<pg::UserLoginFault>;
