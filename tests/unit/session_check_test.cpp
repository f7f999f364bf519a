#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>

#include "pkg/jwt/jwt.h"
#include "route/session_check.h"
#include "setting/setting.h"

namespace {

// The session records as the cache would hold them, keyed as the cache keys them.
struct Sessions {
    std::map<std::string, std::string> records;
    std::string failure;  // when set, every read fails with this text
    std::string lastKey;

    route::SessionReader Reader() {
        return [this](const std::string& key, int32_t& exist, std::string& value) -> std::string {
            lastKey = key;
            exist = 0;
            if (!failure.empty()) return failure;
            auto it = records.find(key);
            if (it == records.end()) return "";
            exist = 1;
            value = it->second;
            return "";
        };
    }
};

std::string Record(const std::string& tokenID, const std::string& clientType) {
    return R"({"user":{"id":10000,"code":"admin"},"id":")" + tokenID + R"(","clienttype":")" + clientType +
           R"(","fromip":"127.0.0.1","expiretime":1})";
}

class SessionCheck : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = setting::Conf.TokenSecret;
        setting::Conf.TokenSecret = "session-check-key";
        int64_t exp = 0;
        ASSERT_EQ(jwt::GenToken(10000, "admin", "900001", token_, exp), "");
        ASSERT_EQ(jwt::GenTokenWith(setting::Conf.TokenSecret, std::time(nullptr) - 7201, 10000, "admin", "900001",
                                    expired_, exp),
                  "");
        ASSERT_EQ(jwt::GenTokenWith("foreign-key", std::time(nullptr), 10000, "admin", "900001", foreign_, exp), "");
        sessions_.records["tavrelweb:10000"] = Record("900001", "tavrelweb");
        sessions_.records["tavrelmob:10000"] = Record("900002", "tavrelmob");
    }
    void TearDown() override { setting::Conf.TokenSecret = saved_; }

    int Check(const std::string& auth, const std::string& clientType, route::SessionValues& v) {
        return route::CheckSessionWith(auth, clientType, sessions_.Reader(), v);
    }

    std::string saved_, token_, expired_, foreign_;
    Sessions sessions_;
};

TEST_F(SessionCheck, RefusalsInTheirOrder) {
    struct Case {
        const char* name;
        std::string auth;
        std::string clientType;
        int code;
    } cases[] = {
        {"no headers at all", "", "", 1101},
        {"token without client type", "Bearer " + token_, "", 1102},
        {"bad scheme without client type", "bearer " + token_, "", 1102},
        {"lower-case scheme", "bearer " + token_, "tavrelweb", 1100},
        {"two blanks", "Bearer  " + token_, "tavrelweb", 1100},
        {"scheme alone", "Bearer", "tavrelweb", 1100},
        {"scheme and blank", "Bearer ", "tavrelweb", 1100},
        {"no scheme", token_, "tavrelweb", 1100},
        {"trailing blank", "Bearer " + token_ + " ", "tavrelweb", 1100},
        {"foreign key", "Bearer " + foreign_, "tavrelweb", 1100},
        {"expired", "Bearer " + expired_, "tavrelweb", 1100},
        {"session of a newer login", "Bearer " + token_, "tavrelmob", 1105},
        {"client type of neither kind", "Bearer " + token_, "TAVRELWEB", 1104},
    };
    for (const auto& c : cases) {
        route::SessionValues v;
        EXPECT_EQ(Check(c.auth, c.clientType, v), c.code) << c.name;
        EXPECT_EQ(v.userid, 0) << c.name;
    }
}

TEST_F(SessionCheck, SessionRecordStates) {
    route::SessionValues v;
    ASSERT_EQ(Check("Bearer " + token_, "tavrelweb", v), 1000);
    EXPECT_EQ(sessions_.lastKey, "tavrelweb:10000");
    EXPECT_EQ(v.userid, 10000);
    EXPECT_EQ(v.usercode, "admin");
    EXPECT_EQ(v.tokenid, "900001");

    // Logged out (or removed by an administrator): 1104.
    sessions_.records.erase("tavrelweb:10000");
    EXPECT_EQ(Check("Bearer " + token_, "tavrelweb", v), 1104);

    // A record that does not decode counts as a failed read: 1099.
    sessions_.records["tavrelweb:10000"] = "not json";
    EXPECT_EQ(Check("Bearer " + token_, "tavrelweb", v), 1099);
    sessions_.records["tavrelweb:10000"] = R"({"id":900001})";
    EXPECT_EQ(Check("Bearer " + token_, "tavrelweb", v), 1099);

    // The token id is compared byte for byte.
    sessions_.records["tavrelweb:10000"] = Record("900001 ", "tavrelweb");
    EXPECT_EQ(Check("Bearer " + token_, "tavrelweb", v), 1105);

    // Cache unreachable: 1099, even with a valid session stored.
    sessions_.records["tavrelweb:10000"] = Record("900001", "tavrelweb");
    sessions_.failure = "connection refused";
    EXPECT_EQ(Check("Bearer " + token_, "tavrelweb", v), 1099);
}

TEST(SessionKey, ClientTypeColonUserID) {
    EXPECT_EQ(route::SessionKey("tavrelweb", 10000), "tavrelweb:10000");
    EXPECT_EQ(route::SessionKey("tavrelmob", -3), "tavrelmob:-3");
}

}  // namespace
