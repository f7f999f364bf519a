/*
 * Helpers for API tests that log in over HTTP to a running service the way a client does, and
 * write operator users and their roles straight into that service's database.
 */
#include "users_fixture.h"

#include <pqxx/pqxx>

#include "pkg/security/password.h"
#include "pkg/security/rsa.h"
#include "setting/setting.h"

namespace fixture {

std::string ClientPassword(const std::string& plain) {
    return harness::EncryptForServer(security::QvRsa.publicKey, plain);
}

harness::Client LoginAs(const harness::Service& svc, const std::string& code, const std::string& password,
                        const std::string& clientType) {
    return harness::Login(svc.Port(), code, password, clientType);
}

harness::Client LoginAdmin(const harness::Service& svc) {
    return LoginAs(svc, "admin", setting::Conf.AdminPassword);
}

int32_t InsertUser(const harness::Service& svc, const std::string& code, const std::string& password,
                   std::initializer_list<int32_t> roles) {
    std::string stored;
    // EncryptPassword reports failure as a non-empty string, so 0 is returned and nothing is
    // written.
    if (!security::EncryptPassword(password, stored).empty()) return 0;
    pqxx::connection conn(harness::ConnString(svc.DbName()));
    pqxx::work w(conn);
    // The username is the code plus "-name", e.g. "bob" gives "bob-name"; the returned id links
    // the role rows.
    auto r = w.exec_params(
        "insert into sysuser(usercode, username, password, isoperator) values ($1, $2, $3, 1) returning id", code,
        code + "-name", stored);
    int32_t id = r[0][0].as<int32_t>();
    for (int32_t role : roles) w.exec_params("insert into sysuserrole(user_id, role_id) values ($1, $2)", id, role);
    // The user and role rows commit together; if any insert throws, none of them are kept.
    w.commit();
    return id;
}

}  // namespace fixture
