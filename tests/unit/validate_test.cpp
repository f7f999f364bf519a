/*
 * Unit tests for control::Validate. It checks each name in a described struct's Required array and
 * reports those whose member holds a zero value. Each message is keyed by a dotted path that
 * starts at the struct name, with vector elements indexed in brackets. removeTopStruct strips that
 * leading struct name from every key. Locale choice through InitTrans is shared state, so every
 * test starts and ends in zh.
 */
#include <gtest/gtest.h>

#include "control/validate.h"

namespace {

struct LoginReq {
    std::string usercode;
    std::string password;
    std::string clienttype;
    // Only usercode and password are checked; clienttype may stay empty without an error.
    static constexpr std::string_view Required[] = {"usercode", "password"};
};
BOOST_DESCRIBE_STRUCT(LoginReq, (), (usercode, password, clienttype))

struct Line {
    int32_t qty = 0;
    std::string note;
    static constexpr std::string_view Required[] = {"qty"};
};
BOOST_DESCRIBE_STRUCT(Line, (), (qty, note))

struct Bill {
    int32_t id = 0;
    bool flag = false;
    double amount = 0;
    codec::Int64Text dbid;
    codec::Timestamp ts;
    boost::json::value extra;
    std::vector<int32_t> ids;
    std::optional<std::string> memo;
    Line head;
    std::vector<Line> rows;
    // rows is absent from Required, yet each element is still validated against Line's own rule.
    static constexpr std::string_view Required[] = {"id", "flag", "amount", "dbid", "ts", "extra", "ids", "memo", "head"};
};
BOOST_DESCRIBE_STRUCT(Bill, (), (id, flag, amount, dbid, ts, extra, ids, memo, head, rows))

class Validate : public ::testing::Test {
protected:
    // Resetting in both SetUp and TearDown keeps a test that switches locale from leaking it into
    // the next test.
    void SetUp() override { ASSERT_EQ(control::InitTrans("zh"), ""); }
    void TearDown() override { ASSERT_EQ(control::InitTrans("zh"), ""); }
};

TEST_F(Validate, LoginWithoutCodeAndPassword) {
    LoginReq r;
    r.clienttype = "tavrelweb";
    const auto full = control::Validate(r);
    EXPECT_EQ(full, (control::FieldErrors{{"LoginReq.password", "password为必填字段"},
                                          {"LoginReq.usercode", "usercode为必填字段"}}));
    EXPECT_EQ(control::removeTopStruct(full),
              (control::FieldErrors{{"password", "password为必填字段"}, {"usercode", "usercode为必填字段"}}));
    r.usercode = "admin";
    r.password = "x";
    EXPECT_TRUE(control::Validate(r).empty());
}

TEST_F(Validate, ZeroValuesAndNestedPaths) {
    Bill b;  // every required member zero; the nested one is all-zero as well
    b.rows.resize(3);
    b.rows[1].qty = 4;
    auto got = control::Validate(b);
    // Nine zero top-level required members plus two failing rows: rows[1] has qty 4 and passes, so
    // 9 + 2 = 11.
    EXPECT_EQ(got.size(), 9u + 2u) << ::testing::PrintToString(got);
    for (const char* k : {"Bill.id", "Bill.flag", "Bill.amount", "Bill.dbid", "Bill.ts", "Bill.extra", "Bill.ids",
                          "Bill.memo", "Bill.head", "Bill.rows[0].qty", "Bill.rows[2].qty"})
        EXPECT_EQ(got.count(k), 1u) << k;
    EXPECT_EQ(got["Bill.rows[2].qty"], "qty为必填字段");

    b.id = 1;
    b.flag = true;
    b.amount = 0.5;
    b.dbid = 7;
    b.ts = codec::Timestamp::Now();
    b.extra = boost::json::array{};  // empty still counts as zero
    b.ids = {0};                     // a list with an element is not empty
    b.memo = "";                     // a present optional is not zero
    b.head.note = "n";               // the record is not zero, but its own rule fails
    b.rows = {Line{1, ""}};
    got = control::Validate(b);
    // Only extra and head.qty remain, and head is reported through its nested qty path rather than
    // as Bill.head.
    EXPECT_EQ(got, (control::FieldErrors{{"Bill.extra", "extra为必填字段"}, {"Bill.head.qty", "qty为必填字段"}}));
    EXPECT_EQ(control::removeTopStruct(got),
              (control::FieldErrors{{"extra", "extra为必填字段"}, {"head.qty", "qty为必填字段"}}));
}

TEST_F(Validate, RemoveTopStructKeys) {
    // Keys without a dot pass through unchanged; only the first segment is removed.
    EXPECT_EQ(control::removeTopStruct({{"plain", "a"}, {"T.x", "b"}, {"T.rows[1].qty", "c"}, {"T.a.b", "d"}}),
              (control::FieldErrors{{"plain", "a"}, {"x", "b"}, {"rows[1].qty", "c"}, {"a.b", "d"}}));
}

TEST_F(Validate, Locales) {
    ASSERT_EQ(control::InitTrans("EN"), "");
    EXPECT_EQ(control::Validate(LoginReq{"u", "", ""}),
              (control::FieldErrors{{"LoginReq.password", "password is a required field"}}));
    // An unsupported locale yields a non-empty message that names it, while success returns an
    // empty string.
    const std::string err = control::InitTrans("fr");
    EXPECT_NE(err.find("fr"), std::string::npos);
    // A refused locale keeps the previous choice.
    EXPECT_EQ(control::RequiredMessage("name"), "name is a required field");
    ASSERT_EQ(control::InitTrans("zh"), "");
    EXPECT_EQ(control::RequiredMessage("name"), "name为必填字段");
}

}  // namespace
