// Login, logout, the session check, failure locks, online users, password
// change and the public key, over HTTP against the whole service.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json.hpp>
#include <ctime>
#include <pqxx/pqxx>
#include <string>
#include <thread>
#include <vector>

#include "dao/cache/cache.h"
#include "dao/pg/core/person.h"
#include "pkg/codec/codec.h"
#include "pkg/jwt/jwt.h"
#include "pkg/security/base64.h"
#include "pkg/security/password.h"
#include "pkg/security/rsa.h"
#include "setting/setting.h"
#include "support/harness.h"

namespace {

using harness::Client;
using harness::Reply;

// The service is configured with this same suffix in SetUpTestSuite, and Earlier appends it to
// every earlier-form value, so the two must stay equal or earlier-form logins stop verifying.
constexpr const char* kSuffix = "7d0c5f3a9b1e4d2c8f6a0b3e5d7c9a1f";
// Client types are sent in the XClientType header; a session is keyed by type and user id, as in
// "<type>:<userid>" below, so one user can hold one web and one mobile session at once.
constexpr const char* kWeb = "tavrelweb";
constexpr const char* kMob = "tavrelmob";
// Default for Sql's parameters, so statements with no placeholders can omit the list.
const std::vector<std::string> kNoArgs;

// One service is started for the whole suite, and all tests share its database and caches, so each
// test uses its own user codes and client addresses to keep fault counts and locks from leaking
// between tests.
class AuthTest : public ::testing::Test {
protected:
    // Static so SetUpTestSuite and the static helpers can reach the service without a fixture
    // instance.
    static inline harness::Service svc;
    static inline int port = 0;
    static inline std::string publicKey;

    // With both thresholds at 3, the first three failures only add fault rows and the fourth one
    // locks: the user's locked flag in the user tests, the whole address in the address tests.
    static void SetUpTestSuite() {
        std::string err = svc.Start("auth", [](setting::AppConfig& c) {
            c.UserLockTh = 3;
            c.IpLockTh = 3;
            c.IpLockedMinutes = 30;
            c.LegacyPasswordSuffix = kSuffix;
            // The tests stand for clients at many addresses through a local proxy.
            c.TrustedProxies = {"127.0.0.1", "::1"};
        });
        // ASSERT in a void function only returns early, so on a start failure port and publicKey
        // stay unset and every test that follows fails on its requests.
        ASSERT_EQ(err, "");
        port = svc.Port();
        // Fetched once; every encrypted password in the suite is made with this key, so an empty
        // key would make every login fail.
        publicKey = harness::PublicKey(port);
        ASSERT_FALSE(publicKey.empty());
    }
    static void TearDownTestSuite() { svc.Stop(); }

    // Runs one statement with bound parameters; the first column of the first row.
    static std::string Sql(const std::string& sql, const std::vector<std::string>& params = kNoArgs) {
        // A fresh connection per call with a nontransaction, so each statement commits at once and
        // the service sees inserted rows and updates right away.
        pqxx::connection c(harness::ConnString(svc.DbName()));
        pqxx::nontransaction tx(c);
        pqxx::result r = tx.exec_params(sql, pqxx::prepare::make_dynamic_params(params));
        // An empty result or a null first cell yields "", which is what statements without a
        // returning clause give back; callers that run stoi on a returning insert rely on a row
        // coming back.
        if (r.empty() || r[0][0].is_null()) return "";
        return r[0][0].c_str();
    }

    // Fields go into the status, locked, isoperator and dr columns in this order, so aggregate
    // literals read {status, locked, isoperator, dr}; for example {0, 0, 1, 1} is an operator
    // marked deleted.
    struct UserOpts {
        int status = 0;
        int locked = 0;
        int isoperator = 1;
        int dr = 0;
    };
    // A user with the given stored password value; returns its id.
    static int32_t AddUser(const std::string& code, const std::string& stored) { return AddUser(code, stored, UserOpts{}); }
    // The code is bound twice, as both usercode and username; stoi on the returned id throws if
    // the insert yields no row.
    static int32_t AddUser(const std::string& code, const std::string& stored, UserOpts o) {
        return std::stoi(Sql("insert into sysuser(usercode, username, password, status, locked, isoperator, dr) "
                             "values($1, $1, $2, $3, $4, $5, $6) returning id",
                             {code, stored, std::to_string(o.status), std::to_string(o.locked),
                              std::to_string(o.isoperator), std::to_string(o.dr)}));
    }
    // Encrypts with the service's own password routine so the stored value matches what a login
    // verifies; a failure is reported by EXPECT but the test goes on with whatever stored holds.
    static std::string Current(const std::string& password) {
        std::string stored;
        EXPECT_EQ(security::EncryptPassword(password, stored), "");
        return stored;
    }
    // The earlier stored form: hex of the password's bytes and the fixed suffix.
    static std::string Earlier(const std::string& password, bool upper) {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        std::string out;
        for (unsigned char ch : password) {
            // High nibble first, then low: 'A' is 0x41, giving '4' then '1'.
            out += digits[ch >> 4];
            out += digits[ch & 15];
        }
        // Only the suffix needs toupper here; the hex digits were already picked from the chosen
        // alphabet.
        for (char ch : std::string(kSuffix)) out += upper ? static_cast<char>(std::toupper(ch)) : ch;
        return out;
    }

    // The returned Client carries the token; when the login is refused the token is empty, so
    // callers that check a refusal pass a Reply to read its status.
    static Client Login(const std::string& code, const std::string& password, const std::string& type = kWeb,
                        Reply* reply = nullptr) {
        return harness::Login(port, code, password, type, reply);
    }
    // The address travels in X-Forwarded-For, which the service honours because requests come from
    // the configured proxy addresses; this lets each test log in from its own address.
    static Reply LoginFrom(const std::string& address, const std::string& code, const std::string& password,
                           const std::string& userAgent = "auth-test") {
        Client c{port, "", kWeb};
        boost::json::object body{{"usercode", code}, {"password", harness::EncryptForServer(publicKey, password)}};
        return c.PostWith("/api/v1/auth/login", boost::json::serialize(body),
                          {{"X-Forwarded-For", address}, {"User-Agent", userAgent}});
    }
    // The where text is pasted into the query while values go through bound placeholders in
    // params.
    static int64_t Faults(const std::string& where, const std::vector<std::string>& params) {
        return std::stoll(Sql("select count(*) from sysloginfault where " + where, params));
    }
    // A guarded route that changes nothing.
    static Reply Guarded(const Client& c) { return c.Post("/api/v1/ou/list"); }

    // Every refusal checked here carries the given code, status 90901, the given message string
    // and null data; what labels the failure inside table-driven loops.
    static void ExpectRefused(const Reply& r, int64_t code, const std::string& text, const std::string& what) {
        EXPECT_EQ(r.code(), code) << what << ": " << r.body;
        EXPECT_EQ(r.status(), 90901) << what;
        EXPECT_EQ(r.msg(), boost::json::value(text)) << what;
        EXPECT_TRUE(r.data().is_null()) << what;
    }
};

std::string B64URL(const std::string& s) { return security::Base64URLEncode(s); }

// A token signed with another algorithm under the right key.
std::string HS512Token(const std::string& key, int32_t uid, const std::string& jti) {
    std::string head = B64URL(R"({"alg":"HS512","typ":"JWT"})");
    std::string body = B64URL(R"({"userid":)" + std::to_string(uid) + R"(,"usercode":"x","exp":)" +
                              std::to_string(std::time(nullptr) + 3600) + R"(,"jti":")" + jti +
                              R"(","iss":"quorvane"})");
    std::string input = head + "." + body;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // HMAC writes len bytes into mac, 64 for SHA-512, which fits EVP_MAX_MD_SIZE.
    HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
         input.size(), mac, &len);
    return input + "." + B64URL(std::string(reinterpret_cast<char*>(mac), len));
}

TEST_F(AuthTest, SessionCheckRefusesEachWayWithItsCode) {
    AddUser("matrix", Current("Matrix#1"));
    Reply first;
    Client web = Login("matrix", "Matrix#1", kWeb, &first);
    ASSERT_EQ(first.status(), 0) << first.body;
    ASSERT_FALSE(web.token.empty());
    jwt::MyClaims claims;
    // The parsed claims supply the user id and jti, so the forged variants below name the same
    // live session as the real token.
    ASSERT_EQ(jwt::ParseToken(web.token, claims), "");

    std::string expired, foreign, noSession;
    int64_t exp = 0;
    // Issued 7201 seconds in the past, to place its expiry before now while the session under the
    // same jti is still live; the refusal must come from expiry alone.
    ASSERT_EQ(jwt::GenTokenWith(setting::Conf.TokenSecret, std::time(nullptr) - 7201, claims.userid, "matrix",
                                claims.jti, expired, exp),
              "");
    // Same claims and jti signed with another key, so only signature verification can refuse it.
    ASSERT_EQ(jwt::GenTokenWith("another-key", std::time(nullptr), claims.userid, "matrix", claims.jti, foreign, exp),
              "");
    // User 424242 never logged in, so this well-signed token has no session record behind it.
    ASSERT_EQ(jwt::GenToken(424242, "ghost", "1", noSession, exp), "");
    const std::string hs512 = HS512Token(setting::Conf.TokenSecret, claims.userid, claims.jti);
    // Takes the real payload between the first and last dot, swaps in an alg none header and
    // leaves the signature empty; for a token "h.p.s", find gives 1, rfind 3, and substr(2, 1) is
    // "p".
    const std::string noneAlg = B64URL(R"({"alg":"none","typ":"JWT"})") + "." + web.token.substr(web.token.find('.') + 1,
                                web.token.rfind('.') - web.token.find('.') - 1) + ".";

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        int64_t code;
        const char* text;
    };
    const std::string bearer = "Bearer " + web.token;
    // Expected codes: 1101 when no Authorization comes with the request, 1102 when a token comes
    // without a client type, 1100 for any token that fails to parse or verify, and 1104 for a
    // valid token with no session under that client type and user.
    const Case cases[] = {
        {"no headers", {{"Authorization", ""}, {"XClientType", ""}}, 1101, "需要登录"},
        {"no Authorization", {{"Authorization", ""}, {"XClientType", kWeb}}, 1101, "需要登录"},
        {"no client type", {{"Authorization", bearer}, {"XClientType", ""}}, 1102, "未知客户端"},
        {"lower-case scheme", {{"Authorization", "bearer " + web.token}}, 1100, "登录凭据已经过期"},
        {"two blanks", {{"Authorization", "Bearer  " + web.token}}, 1100, "登录凭据已经过期"},
        {"scheme alone", {{"Authorization", "Bearer"}}, 1100, "登录凭据已经过期"},
        {"other scheme", {{"Authorization", "Basic " + web.token}}, 1100, "登录凭据已经过期"},
        {"malformed", {{"Authorization", "Bearer abc.def"}}, 1100, "登录凭据已经过期"},
        {"foreign key", {{"Authorization", "Bearer " + foreign}}, 1100, "登录凭据已经过期"},
        {"HS512", {{"Authorization", "Bearer " + hs512}}, 1100, "登录凭据已经过期"},
        {"alg none", {{"Authorization", "Bearer " + noneAlg}}, 1100, "登录凭据已经过期"},
        {"expired with a live session", {{"Authorization", "Bearer " + expired}}, 1100, "登录凭据已经过期"},
        {"unknown client type", {{"Authorization", bearer}, {"XClientType", "tavrelpad"}}, 1104,
         "登录凭据已经被管理员销毁"},
        {"mobile without a mobile session", {{"Authorization", bearer}, {"XClientType", kMob}}, 1104,
         "登录凭据已经被管理员销毁"},
        {"user without a session", {{"Authorization", "Bearer " + noSession}}, 1104, "登录凭据已经被管理员销毁"},
    };
    // bare carries no token, so only each case's headers decide what the guarded route sees.
    Client bare{port, "", kWeb};
    for (const auto& tc : cases) {
        Reply r = bare.PostWith("/api/v1/ou/list", "{}", tc.headers);
        ExpectRefused(r, tc.code, tc.text, tc.what);
    }
    // The real token still works after all the refusals, so none of the refused requests ended the
    // session.
    EXPECT_EQ(Guarded(web).code(), 1000);

    // A newer login on the same client type replaces the session.
    Client web2 = Login("matrix", "Matrix#1");
    // The earlier token of the same client type now gets 1105, not 1104, since a session still
    // exists under that key but with another jti.
    ExpectRefused(Guarded(web), 1105, "登录凭据无效,用户已经在其他终端登录", "replaced session");
    EXPECT_EQ(Guarded(web2).code(), 1000);

    // A session record that cannot be read is a cache failure.
    const std::string key = std::string(kWeb) + ":" + std::to_string(claims.userid);
    ASSERT_EQ(cache::SetOther(key, "{not json"), "");
    ExpectRefused(Guarded(web2), 1099, "服务器内部错误", "unreadable session");
    ASSERT_EQ(cache::DelOther(key), "");
    ExpectRefused(Guarded(web2), 1104, "登录凭据已经被管理员销毁", "session gone");
}

TEST_F(AuthTest, LoginChecksClientTypeAndBodyFirst) {
    // At login an empty client type gets 1103 while an upper-case one gets 1102, so the type is
    // compared case-sensitively and checked before the body.
    Client none{port, "", ""};
    boost::json::object body{{"usercode", "admin"}, {"password", harness::EncryptForServer(publicKey, "x")}};
    ExpectRefused(none.Post("/api/v1/auth/login", boost::json::value(body)), 1103, "客户端类型为空", "no type");
    Client upper{port, "", "TAVRELWEB"};
    ExpectRefused(upper.Post("/api/v1/auth/login", boost::json::value(body)), 1102, "未知客户端", "upper case");

    Client web{port, "", kWeb};
    // With the password missing the request fails validation with code 1001 and an object as msg,
    // before any user lookup; a body that is not JSON gets the same code.
    Reply missing = web.Post("/api/v1/auth/login", R"({"usercode":"admin"})");
    EXPECT_EQ(missing.code(), 1001);
    EXPECT_TRUE(missing.msg().is_object()) << missing.body;
    EXPECT_TRUE(missing.data().is_null());
    EXPECT_EQ(web.Post("/api/v1/auth/login", "not json").code(), 1001);

    // Logout without a client type meets the session check first.
    Client admin = Login("admin", setting::Conf.AdminPassword);
    ASSERT_FALSE(admin.token.empty());
    // The copy keeps the admin token and clears only the client type, so logout meets the 1102
    // refusal of the session check, not the login's 1103.
    Client adminNoType = admin;
    adminNoType.clientType = "";
    ExpectRefused(adminNoType.Post("/api/v1/auth/logout"), 1102, "未知客户端", "logout without type");
}

TEST_F(AuthTest, WrongPasswordsLockTheUserPastTheThreshold) {
    int32_t id = AddUser("locker", Current("Right#Pass1"));
    const std::string uid = std::to_string(id);
    // Each wrong password is answered with code 1000, status 10101 and an empty string as data;
    // locked stays "0" for attempts 1 to 3 and reads "1" after the fourth.
    for (int i = 1; i <= 4; ++i) {
        Reply r;
        Login("locker", "wrong" + std::to_string(i), kWeb, &r);
        EXPECT_EQ(r.code(), 1000);
        EXPECT_EQ(r.status(), 10101) << "attempt " << i;
        EXPECT_EQ(r.data(), boost::json::value("")) << "attempt " << i;
        EXPECT_EQ(Sql("select locked from sysuser where id=$1", {uid}), i <= 3 ? "0" : "1") << "attempt " << i;
    }
    // Every wrong password adds one type 1 fault row for the user, four in all.
    EXPECT_EQ(Faults("type=1 and user_id=$1", {uid}), 4);
    Reply r;
    // The right password after the lock gets 10104 and records no new fault, so the count stays at
    // four.
    Login("locker", "Right#Pass1", kWeb, &r);
    EXPECT_EQ(r.status(), 10104);
    EXPECT_EQ(Faults("type=1 and user_id=$1", {uid}), 4);
}

TEST_F(AuthTest, ParallelWrongPasswordsAreVerifiedAtMostOnePastTheThreshold) {
    int32_t id = AddUser("burst", Current("Right#Pass1"));
    const std::string uid = std::to_string(id);
    // The body is built once, so all 50 threads send the same ciphertext.
    const std::string body = boost::json::serialize(
        boost::json::object{{"usercode", "burst"}, {"password", harness::EncryptForServer(publicKey, "wrong")}});
    constexpr int kParallel = 50;
    std::vector<int64_t> statuses(kParallel, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kParallel; ++i)
        threads.emplace_back([&, i] { statuses[i] = Client{port, "", kWeb}.Post("/api/v1/auth/login", body).status(); });
    for (auto& t : threads) t.join();
    int verified = 0, locked = 0;
    for (int64_t st : statuses) {
        if (st == 10101) ++verified;
        else if (st == 10104) ++locked;
        else ADD_FAILURE() << "status " << st;
    }
    // userlockth is 3: the fourth wrong password locks the user.
    EXPECT_GE(verified, 1);
    // At most four can reach password verification: three below the threshold and the one that
    // locks; every other request must see the lock and get 10104.
    EXPECT_LE(verified, 4);
    EXPECT_EQ(verified + locked, kParallel);
    // Only verified attempts add fault rows, so refusals for a locked user record nothing.
    EXPECT_EQ(Faults("type=1 and user_id=$1", {uid}), verified);
    EXPECT_EQ(Sql("select locked from sysuser where id=$1", {uid}), "1");
}

TEST_F(AuthTest, DisabledAndLockedUsersAreAnsweredBeforeThePassword) {
    struct Case {
        const char* code;
        UserOpts opts;
        const char* password;
        int64_t status;
    };
    // The disabled status 10103 wins when a user is also locked, and the locked status 10104 comes
    // even with the right password, so neither depends on verifying it.
    const Case cases[] = {
        {"both", {1, 1, 1, 0}, "wrong", 10103},
        {"disabled", {1, 0, 1, 0}, "Pw#1", 10103},
        {"locked", {0, 1, 1, 0}, "Pw#1", 10104},
        {"lockedwrong", {0, 1, 1, 0}, "wrong", 10104},
    };
    for (const auto& tc : cases) {
        int32_t id = AddUser(tc.code, Current("Pw#1"), tc.opts);
        Reply r = LoginFrom("203.0.113.40", tc.code, tc.password);
        EXPECT_EQ(r.status(), tc.status) << tc.code;
        // Neither status adds a fault row, looked up by user id or by code.
        EXPECT_EQ(Faults("user_id=$1 or usercode=$2", {std::to_string(id), tc.code}), 0) << tc.code;
    }
    // A password that is not encrypted is refused and records nothing.
    AddUser("plain", Current("Pw#1"));
    Client web{port, "", kWeb};
    // A plain-text password fails decryption with 90902 before any user check, so no fault is
    // recorded.
    Reply r = web.Post("/api/v1/auth/login", R"({"usercode":"plain","password":"Pw#1"})");
    EXPECT_EQ(r.status(), 90902);
    EXPECT_EQ(Faults("usercode='plain'", {}), 0);
}

TEST_F(AuthTest, UnknownCodesLockTheAddress) {
    const std::string addr = "198.51.100.7";
    // Deleted users and persons who are no operators count as unknown codes.
    AddUser("gone", Current("Pw#1"), {0, 0, 1, 1});
    AddUser("noop", Current("Pw#1"), {0, 0, 0, 0});
    const char* codes[] = {"gone", "noop", "nobody"};
    for (const char* code : codes) EXPECT_EQ(LoginFrom(addr, code, "Pw#1").status(), 10100) << code;
    // Unknown codes add type 2 fault rows keyed by the client address; three so far, one short of
    // the lock.
    EXPECT_EQ(Faults("type=2 and clientip=$1", {addr}), 3);

    // The body cannot choose what is recorded.
    Client web{port, "", kWeb};
    // clientip and useragent in the body are extra fields; the recorded row must take both from
    // the headers instead.
    boost::json::object body{{"usercode", "spoof"},
                             {"password", harness::EncryptForServer(publicKey, "x")},
                             {"clientip", "10.9.9.9"},
                             {"useragent", "from-body"}};
    Reply fourth = web.PostWith("/api/v1/auth/login", boost::json::serialize(body),
                                {{"X-Forwarded-For", addr}, {"User-Agent", "from-header"}});
    EXPECT_EQ(fourth.status(), 10100);
    EXPECT_EQ(Sql("select clientip || '|' || useragent from sysloginfault where usercode='spoof'"),
              addr + "|from-header");

    // The fourth unknown code passed the threshold: the address is locked,
    // other addresses are not.
    Client probe{port, "", kWeb};
    // The fourth fault has locked the whole address, so even /ping from it gets 90903 while a
    // neighbouring address still gets 0.
    Reply locked = probe.PostWith("/ping", "{}", {{"X-Forwarded-For", addr}});
    EXPECT_EQ(locked.status(), 90903) << locked.body;
    EXPECT_EQ(probe.PostWith("/ping", "{}", {{"X-Forwarded-For", "198.51.100.8"}}).status(), 0);
}

TEST_F(AuthTest, LongUserAgentAndIPv6AddressStillCount) {
    // The stored client address holds only its first 32 characters, so the fault lookups below
    // match addr.substr(0, 32).
    const std::string addr = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";  // 39 characters
    const std::string agent(2000, 'A');
    const std::string longCode(40, 'q');
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LoginFrom(addr, longCode, "x", agent).status(), 10100);
    EXPECT_EQ(Faults("type=2 and clientip=$1", {addr.substr(0, 32)}), 4);
    // The stored user agent is cut to 256 characters and the 40-character code to 32, and the four
    // rows are still written and counted.
    EXPECT_EQ(Sql("select max(length(useragent)) || ',' || max(length(usercode)) from sysloginfault where clientip=$1",
                  {addr.substr(0, 32)}),
              "256,32");
    Client probe{port, "", kWeb};
    // The lock still takes effect for the full 39-character address sent in the header.
    EXPECT_EQ(probe.PostWith("/ping", "{}", {{"X-Forwarded-For", addr}}).status(), 90903);

    // Wrong passwords with such a User-Agent lock the user too.
    int32_t id = AddUser("longagent", Current("Pw#1"));
    // A separate address keeps the address lock from the first half out of the way; four wrong
    // passwords with the 2000-character agent still lock the user.
    for (int i = 0; i < 4; ++i) LoginFrom("203.0.113.77", "longagent", "wrong", agent);
    EXPECT_EQ(Sql("select locked from sysuser where id=$1", {std::to_string(id)}), "1");
}

TEST_F(AuthTest, WebAndMobileSessionsLiveSideBySide) {
    AddUser("twoclients", Current("Pw#2"));
    Reply ok;
    Client web = Login("twoclients", "Pw#2", kWeb, &ok);
    ASSERT_EQ(ok.status(), 0);
    Client mob = Login("twoclients", "Pw#2", kMob, &ok);
    ASSERT_EQ(ok.status(), 0);
    EXPECT_EQ(Guarded(web).code(), 1000);
    EXPECT_EQ(Guarded(mob).code(), 1000);

    // The login log line names the user.
    bool logged = false;
    // Scans the service's log lines for the quoted JSON fragments of a successful login naming
    // this user.
    for (const auto& line : svc.LogLines())
        logged = logged || (line.find("\"login Success\"") != std::string::npos &&
                            line.find("\"user:\":\"twoclients\"") != std::string::npos);
    EXPECT_TRUE(logged);

    // Logout ends only the web session: the mobile session under the other client type keeps
    // working.
    Reply out = web.Post("/api/v1/auth/logout");
    EXPECT_EQ(out.code(), 1000);
    EXPECT_EQ(out.status(), 0);
    EXPECT_TRUE(out.data().is_null());
    ExpectRefused(Guarded(web), 1104, "登录凭据已经被管理员销毁", "after logout");
    EXPECT_EQ(Guarded(mob).code(), 1000);
}

TEST_F(AuthTest, OnlineListAndRemoval) {
    int32_t id = AddUser("listed", Current("Pw#3"));
    // The online-users screen needs its menu right: the administrator role holds it.
    Sql("insert into sysuserrole(user_id, role_id) values($1, 10000)", {std::to_string(id)});
    // Three logins: the second web login replaces the first, so the user ends up with one web and
    // one mobile session in the list.
    Client mob = Login("listed", "Pw#3", kMob);
    Client web1 = Login("listed", "Pw#3", kWeb);
    Client web = Login("listed", "Pw#3", kWeb);
    ASSERT_FALSE(web.token.empty());
    jwt::MyClaims webClaims;
    ASSERT_EQ(jwt::ParseToken(web.token, webClaims), "");

    Reply list = web.Post("/api/v1/ou/list");
    ASSERT_EQ(list.status(), 0) << list.body;
    std::vector<const boost::json::object*> mine;
    for (const auto& v : list.data().as_array())
        if (v.at("user").at("id").to_number<int32_t>() == id) mine.push_back(&v.as_object());
    ASSERT_EQ(mine.size(), 2u);
    // The web entry is expected first and its id is the jti of the later web token.
    EXPECT_EQ(mine[0]->at("clienttype"), kWeb);
    EXPECT_EQ(mine[0]->at("id"), boost::json::value(webClaims.jti));  // the later web login
    EXPECT_EQ(mine[1]->at("clienttype"), kMob);
    EXPECT_EQ(mine[0]->at("user").at("code"), "listed");
    // expiretime equals the exp claim of the token that created the session.
    EXPECT_EQ(mine[0]->at("expiretime").to_number<int64_t>(), webClaims.exp);
    EXPECT_FALSE(mine[0]->at("fromip").as_string().empty());
    // The key order of a session record.
    std::vector<std::string> keys;
    for (const auto& kv : *mine[0]) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"user", "id", "clienttype", "fromip", "expiretime"}));

    // A removal names the user id and the client type, which together pick the session key.
    boost::json::object rm{{"user", boost::json::object{{"id", id}}}, {"clienttype", kMob}};
    Reply removed = web.Post("/api/v1/ou/remove", boost::json::value(rm));
    EXPECT_EQ(removed.status(), 0);
    EXPECT_EQ(removed.data().at("clienttype"), kMob);
    ExpectRefused(Guarded(mob), 1104, "登录凭据已经被管理员销毁", "removed session");
    EXPECT_EQ(Guarded(web).code(), 1000);

    // Removing it again: the in-process cache reports the missing key.
    Reply again = web.Post("/api/v1/ou/remove", boost::json::value(rm));
    // A second removal of the same key gets 90902 and echoes the request in data.
    EXPECT_EQ(again.status(), 90902);
    EXPECT_EQ(again.data().at("user").at("id").to_number<int32_t>(), id);

    // Only session keys may be named.
    for (const char* type : {"ipblack", "person", "", "TAVRELWEB"}) {
        boost::json::object other{{"user", boost::json::object{{"id", id}}}, {"clienttype", type}};
        ExpectRefused(web.Post("/api/v1/ou/remove", boost::json::value(other)), 1102, "未知客户端", type);
    }
    // An array body fails validation with code 1001.
    EXPECT_EQ(web.Post("/api/v1/ou/remove", "[1]").code(), 1001);
}

TEST_F(AuthTest, StoredPasswordsAndTheEarlierForm) {
    // Two users with one password have different stored values, both valid.
    int32_t a = AddUser("samea", Current("Same#Pw"));
    int32_t b = AddUser("sameb", Current("Same#Pw"));
    // The same password stored twice gives two different values, and each still verifies at login.
    EXPECT_NE(Sql("select password from sysuser where id=$1", {std::to_string(a)}),
              Sql("select password from sysuser where id=$1", {std::to_string(b)}));
    for (const char* code : {"samea", "sameb"}) {
        Reply r;
        Login(code, "Same#Pw", kWeb, &r);
        EXPECT_EQ(r.status(), 0) << code;
    }

    // Earlier-form values verify in either case and are stored again in the
    // current form, leaving the row's stamp alone.
    for (bool upper : {false, true}) {
        const std::string code = upper ? "legacyup" : "legacylow";
        int32_t id = AddUser(code, Earlier("Old#Pw9", upper));
        const std::string uid = std::to_string(id);
        // The row's ts is read before the login so the rewrite of the password can be shown to
        // leave it unchanged.
        const std::string ts = Sql("select ts::text from sysuser where id=$1", {uid});
        Reply r;
        Login(code, "Old#Pw9", kWeb, &r);
        EXPECT_EQ(r.status(), 0) << code;
        const std::string stored = Sql("select password from sysuser where id=$1", {uid});
        // After one successful login the stored value is in the current form; the second login
        // then verifies against that new value.
        EXPECT_TRUE(security::IsCurrentForm(stored)) << stored;
        EXPECT_EQ(Sql("select ts::text from sysuser where id=$1", {uid}), ts);
        Login(code, "Old#Pw9", kWeb, &r);
        EXPECT_EQ(r.status(), 0) << code;
        // A near miss is refused after the rewrite, so the new value was made from the password
        // actually given.
        Login(code, "Old#Pw8", kWeb, &r);
        EXPECT_EQ(r.status(), 10101) << code;
    }
}

TEST_F(AuthTest, ChangePassword) {
    int32_t id = AddUser("changer", Earlier("Old#Pw1", false));
    int32_t bystander = AddUser("bystander", Current("By#Pw1"));
    const std::string uid = std::to_string(id);
    Client mob = Login("changer", "Old#Pw1", kMob);
    Client web = Login("changer", "Old#Pw1", kWeb);
    ASSERT_FALSE(web.token.empty());
    ASSERT_FALSE(mob.token.empty());
    // The login has stored the earlier-form password anew; put it back to
    // see the change itself read the earlier form.
    Sql("update sysuser set password=$1 where id=$2", {Earlier("Old#Pw1", false), uid});
    const std::string ts = Sql("select ts::text from sysuser where id=$1", {uid});

    // All three password fields are encrypted with the service key; bodyID lets a test name a user
    // other than the session's.
    auto body = [&](const std::string& cur, const std::string& np, const std::string& cnp, int32_t bodyID) {
        boost::json::object o{{"id", bodyID},
                              {"password", harness::EncryptForServer(publicKey, cur)},
                              {"newpwd", harness::EncryptForServer(publicKey, np)},
                              {"confirmnewpwd", harness::EncryptForServer(publicKey, cnp)}};
        return boost::json::value(o);
    };
    // Wrong current passwords answer 10101 and never lock.
    for (int i = 0; i < 5; ++i) {
        Reply r = web.Post("/api/v1/auth/changepwd", body("nope", "New#Pw1", "New#Pw1", id));
        EXPECT_EQ(r.status(), 10101);
        EXPECT_TRUE(r.data().is_null());
    }
    EXPECT_EQ(Sql("select locked from sysuser where id=$1", {uid}), "0");
    // Unlike login, wrong current passwords here add no fault rows and leave locked at "0".
    EXPECT_EQ(Faults("user_id=$1", {uid}), 0);
    // A confirmation that differs from the new password gets 10102.
    EXPECT_EQ(web.Post("/api/v1/auth/changepwd", body("Old#Pw1", "New#Pw1", "New#Pw2", id)).status(), 10102);

    // Fields that are not base64 or do not decrypt, a missing confirmation.
    boost::json::object bad = body("Old#Pw1", "New#Pw1", "New#Pw1", id).as_object();
    // "%%%" is not base64, so decoding fails and the reply is the 1099 refusal.
    bad["newpwd"] = "%%%";
    ExpectRefused(web.Post("/api/v1/auth/changepwd", boost::json::value(bad)), 1099, "服务器内部错误", "not base64");
    bad = body("Old#Pw1", "New#Pw1", "New#Pw1", id).as_object();
    bad.erase("confirmnewpwd");
    ExpectRefused(web.Post("/api/v1/auth/changepwd", boost::json::value(bad)), 1099, "服务器内部错误", "no confirm");
    // A body missing required fields fails validation with code 1001.
    EXPECT_EQ(web.Post("/api/v1/auth/changepwd", R"({"password":"x"})").code(), 1001);

    // The body names another user: only the session's user changes. A
    // password longer than the earlier form could hold is fine.
    const std::string fresh = "A-much-longer-new#Password-2024";
    // The body names bystander, yet the password of the session's user changes and bystander can
    // still log in with its own password.
    Reply ok = web.Post("/api/v1/auth/changepwd", body("Old#Pw1", fresh, fresh, bystander));
    EXPECT_EQ(ok.status(), 0) << ok.body;
    EXPECT_TRUE(security::IsCurrentForm(Sql("select password from sysuser where id=$1", {uid})));
    // Like the login rewrite, the change leaves the row's ts untouched.
    EXPECT_EQ(Sql("select ts::text from sysuser where id=$1", {uid}), ts);
    Reply r;
    Login("bystander", "By#Pw1", kWeb, &r);
    EXPECT_EQ(r.status(), 0);

    // The session that changed the password stays; the other client's ends.
    EXPECT_EQ(Guarded(web).code(), 1000);
    // The web session that made the change keeps working while the mobile session of the same user
    // is ended.
    ExpectRefused(Guarded(mob), 1104, "登录凭据已经被管理员销毁", "other client after change");

    // The old password now fails and the new one succeeds.
    Login("changer", "Old#Pw1", kMob, &r);
    EXPECT_EQ(r.status(), 10101);
    Login("changer", fresh, kMob, &r);
    EXPECT_EQ(r.status(), 0);
}

TEST_F(AuthTest, PublicKeyAndEncryptedTransport) {
    Client bare{port, "", ""};
    Reply key = bare.Post("/api/v1/auth/publickey", "");
    EXPECT_EQ(key.code(), 1000);
    EXPECT_EQ(key.status(), 0);
    // The key served equals the publickey column of sysinfo.
    EXPECT_EQ(key.data(), boost::json::value(Sql("select publickey from sysinfo")));

    AddUser("rsauser", Current("Split#Secret"));
    Client web{port, "", kWeb};
    auto login = [&](const std::string& cipher) {
        // Takes raw ciphertext and base64-encodes it here, so the tests can join or cut blocks
        // before encoding.
        boost::json::object b{{"usercode", "rsauser"}, {"password", security::Base64Encode(cipher)}};
        return web.Post("/api/v1/auth/login", boost::json::value(b));
    };
    // One block, and two blocks whose plaintexts join to the password.
    EXPECT_EQ(login(harness::ClientEncrypt(publicKey, "Split#Secret")).status(), 0);
    std::string two = harness::ClientEncrypt(publicKey, "Split#") + harness::ClientEncrypt(publicKey, "Secret");
    // Two blocks make 512 bytes, 256 each; the plaintexts "Split#" and "Secret" must be joined
    // after decryption to give the password.
    ASSERT_EQ(two.size(), 512u);
    EXPECT_EQ(login(two).status(), 0);

    // A short last block and another key's ciphertext fail to decrypt.
    std::string shortLast = harness::ClientEncrypt(publicKey, "Split#Secret") + std::string(44, 'x');
    EXPECT_EQ(login(shortLast).status(), 90902);
    std::string otherPriv, otherPub;
    ASSERT_EQ(security::GenRsaKey(2048, otherPriv, otherPub), "");
    // Ciphertext made under another key pair fails decryption the same way.
    EXPECT_EQ(login(harness::ClientEncrypt(otherPub, "Split#Secret")).status(), 90902);
    // An empty text never reaches decryption: the password is required.
    boost::json::object empty{{"usercode", "rsauser"}, {"password", ""}};
    EXPECT_EQ(web.Post("/api/v1/auth/login", boost::json::value(empty)).code(), 1001);
    // Neither the empty password nor any failed decryption above recorded a fault for this code.
    EXPECT_EQ(Faults("usercode='rsauser'", {}), 0);
}

TEST_F(AuthTest, PersonReaderResolvesThroughTheRecordCache) {
    const std::string dept = Sql("insert into department(deptcode, deptname) values('D-7', 'Safety') returning id");
    const std::string gone = Sql("insert into department(deptcode, deptname, dr) values('D-8', 'Old', 1) returning id");
    const std::string post = Sql("insert into operatingpost(name) values('Welder') returning id");
    // The name is the code plus " name", bound as $6; description and gender are inserted as null.
    auto add = [&](const std::string& code, const std::string& deptID, const std::string& opID, const std::string& dr,
                   const std::string& fileID) {
        return std::stoi(Sql("insert into sysuser(usercode, username, password, dept_id, op_id, dr, file_id, "
                             "description, gender, mobile, email) values($1, $6, 'x', $2, $3, $4, $5, "
                             "null, null, '138', 'a@b.c') returning id",
                             {code, deptID, opID, dr, fileID, code + " name"}));
    };
    // 987654 names no department row for nodept and no file row for noavatar; op_id and file_id 0
    // stand for no reference.
    const int32_t full = add("pfull", dept, post, "0", "0");
    const int32_t deleted = add("pdeleted", gone, "0", "1", "0");
    const int32_t nodept = add("pnodept", "987654", "0", "0", "0");
    const int32_t noavatar = add("pnoavatar", "0", "0", "0", "987654");

    pg::Person p;
    std::string err;
    p.id = full;
    ASSERT_EQ(p.GetPersonInfoByID(err), 0) << err;
    EXPECT_EQ(p.code, "pfull");
    EXPECT_EQ(p.name, "pfull name");
    EXPECT_EQ(p.deptcode, "D-7");
    EXPECT_EQ(p.deptname, "Safety");
    EXPECT_EQ(p.opname, "Welder");
    // Null description reads as "" and null gender as 0; isoperator was not inserted, so it comes
    // from the column default.
    EXPECT_EQ(p.description, "");
    EXPECT_EQ(p.gender, 0);
    EXPECT_EQ(p.isoperator, 1);
    EXPECT_EQ(p.mobile, "138");
    EXPECT_FALSE(p.ts.IsZero());
    // Every key present, in the record's order; no password or lock flag.
    boost::json::value v = codec::ToValue(p);
    std::vector<std::string> keys;
    for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "name", "avatar", "deptid", "deptcode", "deptname",
                                              "isoperator", "op_id", "opname", "description", "mobile", "email",
                                              "gender", "systemflag", "status", "createdate", "ts", "dr"}));

    // The cached copy answers until it runs out, even after the row changed.
    int32_t exist = 0;
    std::string cached;
    // A successful fill leaves the person cached under its id.
    ASSERT_EQ(cache::Get("person", full, exist, cached), "");
    EXPECT_EQ(exist, 1);
    // The row changes after caching, yet the next read returns the cached name and encodes
    // identically to the first copy.
    Sql("update sysuser set username='renamed' where id=$1", {std::to_string(full)});
    pg::Person again;
    again.id = full;
    ASSERT_EQ(again.GetPersonInfoByID(err), 0);
    EXPECT_EQ(again.name, "pfull name");
    EXPECT_EQ(codec::Encode(again), codec::Encode(p));

    struct Case {
        int32_t id;
        int64_t status;
        const char* deptname;
        int16_t dr;
    };
    const Case cases[] = {
        {deleted, 0, "Old", 1},   // deleted user in a deleted department still resolves
        {nodept, 0, "", 0},       // a department id that names no row
        {987654, 10100, "", 0},   // no such user
        {noavatar, 11203, "", 0}, // the avatar's file row is missing
    };
    // Failed fills return their status and leave nothing cached for that id.
    for (const auto& tc : cases) {
        pg::Person q;
        q.id = tc.id;
        EXPECT_EQ(q.GetPersonInfoByID(err), tc.status) << tc.id;
        if (tc.status != 0) {
            ASSERT_EQ(cache::Get("person", tc.id, exist, cached), "");
            EXPECT_EQ(exist, 0) << "nothing cached after a failed fill";
            continue;
        }
        EXPECT_EQ(q.deptname, std::string(tc.deptname)) << tc.id;
        EXPECT_EQ(q.dr, tc.dr) << tc.id;
        // None of these users has an operating post, so opname stays empty.
        EXPECT_EQ(q.opname, "") << tc.id;
    }
}

}  // namespace
