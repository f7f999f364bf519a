/*
 * Changes a user's password: checks that the new password equals its confirmation, reads the
 * stored hash for the id, verifies the current password against it, then hashes the new one and
 * writes only the password column. Each stage returns its own status and fills err, and nothing is
 * written unless every earlier stage passed.
 */
#include "dao/pg/org/changePwd.h"

#include "dao/pg/core/pool.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pkg/security/password.h"

namespace pg {

namespace {
constexpr Stmt kStoredPassword{"changepwd.stored", "select password from sysuser where id = $1"};
// Only the password column: the stamp and the modifier stay as they were.
constexpr Stmt kUpdatePassword{"changepwd.update", "update sysuser set password=$1 where id=$2"};
}  // namespace

pub::ResStatus ParamChangePwd::ChangePassword(std::string& err) const {
    // Compared before any connection is taken.
    if (newpwd != confirmnewpwd) {
        err = "new password and its confirmation differ";
        return pub::StatusPasswordDisaccord;
    }

    bool found = false;
    std::string stored;
    {
        Lease c = Acquire(err);
        if (!c) return pub::StatusErrorUnknow;
        try {
            auto w = c.Begin();
            pqxx::result r = Exec(w, kStoredPassword, id);
            w.commit();
            if (!r.empty()) {
                found = true;
                // A NULL password reads as an empty string, and that is what VerifyPassword is
                // given.
                stored = r[0][0].is_null() ? "" : r[0][0].as<std::string>();
            }
        } catch (const std::exception& e) {
            err = Fail("ChangePassword查询用户信息失败:", e);
            return pub::StatusErrorUnknow;
        }
    }
    // No row for the id: StatusUserNotExist, with the no-rows text as err.
    if (!found) {
        err = "sql: no rows in result set";
        logger::Error("ChangePassword查询用户信息失败:", {logger::Err(err)});
        return pub::StatusUserNotExist;
    }

    if (!security::VerifyPassword(stored, password)) {
        logger::Info("ChangePassword旧密码错误");
        err = "invalid password";
        return pub::StatusInvalidPassword;
    }

    std::string fresh;
    // EncryptPassword reports failure through a non-empty string.
    if (err = security::EncryptPassword(newpwd, fresh); !err.empty()) {
        logger::Error("ChangePassword EncryptPassword failed:", {logger::Err(err)});
        return pub::StatusErrorUnknow;
    }
    err = Run(
        [&](pqxx::work& w, std::string& failMsg) {
            // failMsg is set before each step, so a throw is reported with the step that was
            // running.
            failMsg = "ChangePassword update prepare failed:";
            w.conn().prepare(kUpdatePassword.name, kUpdatePassword.sql);
            failMsg = "ChangePassword update exec failed:";
            w.exec_prepared0(kUpdatePassword.name, fresh, id);
        },
        "ChangePassword update exec failed:");
    return err.empty() ? pub::StatusOK : pub::StatusErrorUnknow;
}

}  // namespace pg

// The codec of the records of changePwd.h.
template struct codec::Record<pg::ParamChangePwd>;
