/*
 * Checks the described-struct codec on a record with one member of each kind. Encode writes
 * members under their exact names in declared order. Decode matches keys without regard to case,
 * lets an exact key win, keeps members whose key is missing or null, and reports errors with the
 * member's path. Timestamp text round-trips through both its ISO and PostgreSQL forms. String
 * escaping must match Boost.JSON byte for byte.
 */
#include <gtest/gtest.h>

#include "pkg/codec/codec.h"

namespace {

// Nested record that gives the dotted error paths (createuser.id) and, inside rows, the indexed
// ones (rows[1].id).
struct Inner {
    int32_t id = 0;
    std::string name;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (id, name))

struct Rec {
    // All lower case, so "queryString" and "QUERYSTRING" in a body reach it only through the
    // case-free match.
    std::string querystring;
    int16_t small = 0;
    int32_t mid = 0;
    int64_t big = 0;
    bool flag = false;
    double price = 0;
    std::string statusMsg;
    Inner createuser;
    std::vector<Inner> rows;
    std::optional<std::vector<int32_t>> ids;
    std::optional<std::string> note;
    boost::json::value extra;
    codec::Timestamp ts;
    // Written as a JSON string, but read from either a string or a plain integer.
    codec::Int64Text dbid;
};
BOOST_DESCRIBE_STRUCT(Rec, (),
                      (querystring, small, mid, big, flag, price, statusMsg, createuser, rows, ids, note, extra, ts, dbid))

TEST(Codec, EncodeWritesExactNamesInOrder) {
    Rec r;
    r.querystring = "a\"b\n";
    r.small = -3;
    r.big = 9007199254740993LL;
    r.flag = true;
    r.price = 1.5;
    r.statusMsg = "成功";
    r.createuser = {7, "张三"};
    r.dbid = 1234567890123456789LL;
    // big is 2^53+1, which a double cannot hold, and it comes out exact. An empty vector writes
    // [], while unset optionals and a default json value write null.
    EXPECT_EQ(codec::Encode(r),
              R"({"querystring":"a\"b\n","small":-3,"mid":0,"big":9007199254740993,"flag":true,"price":1.5,)"
              R"("statusMsg":"成功","createuser":{"id":7,"name":"张三"},"rows":[],"ids":null,"note":null,)"
              R"("extra":null,"ts":"0001-01-01T00:00:00Z","dbid":"1234567890123456789"})");

    // Once set, the optionals write their contents: the empty ids vector writes [] rather than
    // null.
    r.ids = std::vector<int32_t>{};
    r.note = "x";
    r.extra = boost::json::parse(R"({"k":[1,2]})");
    const auto v = codec::ToValue(r);
    EXPECT_EQ(codec::Serialize(v.at("ids")), "[]");
    EXPECT_EQ(codec::Serialize(v.at("note")), R"("x")");
    EXPECT_EQ(codec::Serialize(v.at("extra")), R"({"k":[1,2]})");
}

// Whole doubles lose their fraction, and large or tiny values switch to a signed two-digit
// exponent, as 1e+21 and 1e-07.
TEST(Codec, NumbersWrittenPlainly) {
    struct Case {
        double d;
        const char* text;
    } cases[] = {{1.5, "1.5"}, {2.0, "2"}, {0.1, "0.1"}, {0, "0"}, {-12.25, "-12.25"},
                 {1e21, "1e+21"}, {1e-7, "1e-07"}, {123456789.125, "123456789.125"}};
    for (const auto& c : cases) EXPECT_EQ(codec::Serialize(boost::json::value(c.d)), c.text);
    EXPECT_EQ(codec::Serialize(boost::json::value("\x01\t\\")), R"("\u0001\t\\")");
}

TEST(Codec, DecodeMatchesKeysWithoutCaseAndIgnoresUnknown) {
    Rec r;
    r.mid = 99;  // missing key: kept
    r.statusMsg = "keep";
    // Keys differ from member names only in case, and unknown is skipped. Each rows element starts
    // from Inner defaults, so it keeps the member its key leaves out. price 3 is a JSON integer,
    // yet it fills a double.
    const std::string body = R"({"queryString":"x=1","SMALL":5,"statusmsg":null,"unknown":{"a":1},)"
                             R"("CreateUser":{"ID":3,"nAmE":"n"},"rows":[{"id":1},{"name":"b"}],"ids":[4,5],)"
                             R"("note":"hi","extra":[true],"dbid":"42","flag":true,"price":3})";
    ASSERT_EQ(codec::Decode(body, r), "");
    EXPECT_EQ(r.querystring, "x=1");
    EXPECT_EQ(r.small, 5);
    EXPECT_EQ(r.mid, 99);
    EXPECT_EQ(r.statusMsg, "keep");  // null leaves the member unchanged
    EXPECT_EQ(r.createuser.id, 3);
    EXPECT_EQ(r.createuser.name, "n");
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0].id, 1);
    EXPECT_EQ(r.rows[1].name, "b");
    ASSERT_TRUE(r.ids.has_value());
    EXPECT_EQ(*r.ids, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(r.note, std::optional<std::string>("hi"));
    EXPECT_EQ(codec::Serialize(r.extra), "[true]");
    EXPECT_EQ(r.dbid.value, 42);
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.price, 3.0);

    // An exact match wins over a key that differs only in case, whatever the order.
    Rec e;
    ASSERT_EQ(codec::Decode(R"({"querystring":"exact","QUERYSTRING":"folded"})", e), "");
    EXPECT_EQ(e.querystring, "exact");
    Rec f;
    ASSERT_EQ(codec::Decode(R"({"QUERYSTRING":"folded","querystring":"exact"})", f), "");
    EXPECT_EQ(f.querystring, "exact");
}

// Keys in the members' order, in another order, with gaps and with case
// changes all land in the same members.
TEST(Codec, DecodeKeysInAnyOrder) {
    for (const char* body : {
             R"({"querystring":"q","small":2,"mid":3,"createuser":{"id":7,"name":"n"},"dbid":"9"})",
             R"({"dbid":"9","createuser":{"name":"n","id":7},"mid":3,"small":2,"querystring":"q"})",
             R"({"small":2,"querystring":"q","dbid":"9","mid":3,"createuser":{"id":7,"name":"n"}})",
             R"({"QueryString":"q","SMALL":2,"mid":3,"CreateUser":{"ID":7,"name":"n"},"dbId":"9"})",
         }) {
        Rec r;
        ASSERT_EQ(codec::Decode(body, r), "") << body;
        EXPECT_EQ(r.querystring, "q") << body;
        EXPECT_EQ(r.small, 2) << body;
        EXPECT_EQ(r.mid, 3) << body;
        EXPECT_EQ(r.createuser.id, 7) << body;
        EXPECT_EQ(r.createuser.name, "n") << body;
        EXPECT_EQ(r.dbid.value, 9) << body;
        // big appears in no body, so it keeps its zero default whatever the key order.
        EXPECT_EQ(r.big, 0) << body;
    }
}

// Each case only checks that the error contains the given piece. That piece is either the empty or
// shape message, or the member path, with dots for nested records and brackets for array
// positions.
TEST(Codec, DecodeFailures) {
    struct Case {
        const char* body;
        const char* errPart;  // part of the error text
    } cases[] = {
        {"", "empty"},
        {"   ", "empty"},
        {"{", "invalid JSON"},
        {"[1]", "not an object"},
        {"\"x\"", "not an object"},
        {R"({"mid":"5"})", "mid"},
        {R"({"mid":1.5})", "mid"},
        {R"({"mid":1e3})", "mid"},
        {R"({"small":40000})", "small: number 40000 out of range"},
        {R"({"mid":2147483648})", "out of range"},
        {R"({"big":18446744073709551615})", "out of range"},
        {R"({"big":1e30})", "big"},
        {R"({"flag":1})", "flag"},
        {R"({"querystring":5})", "querystring"},
        {R"({"price":"1.5"})", "price"},
        {R"({"createuser":[]})", "createuser"},
        {R"({"createuser":{"id":"x"}})", "createuser.id"},
        {R"({"rows":[{"id":1},{"id":true}]})", "rows[1].id"},
        {R"({"rows":{}})", "rows"},
        {R"({"ids":[1,"2"]})", "ids[1]"},
        {R"({"dbid":"12a"})", "dbid"},
        {R"({"dbid":""})", "dbid"},
        {R"({"dbid":"9223372036854775808"})", "dbid"},
        {R"({"dbid":1.5})", "dbid"},
        {R"({"ts":"2024-13-01T00:00:00Z"})", "ts"},
        {R"({"ts":12})", "ts"},
    };
    // Integers must be whole JSON numbers inside the member's type. 1.5 and 1e3 fail for int32, as
    // does 2147483648, one past its maximum. 40000 is past int16's.
    for (const auto& c : cases) {
        Rec r;
        const std::string err = codec::Decode(c.body, r);
        EXPECT_NE(err.find(c.errPart), std::string::npos) << c.body << " -> " << err;
    }
    // Int64Text takes a plain number too, and the full int64 range as text.
    Rec r;
    // INT64_MIN is read here as a number and INT64_MAX as text; one past it as text was rejected
    // above.
    ASSERT_EQ(codec::Decode(R"({"dbid":-9223372036854775808})", r), "");
    EXPECT_EQ(r.dbid.value, INT64_MIN);
    ASSERT_EQ(codec::Decode(R"({"dbid":"9223372036854775807"})", r), "");
    EXPECT_EQ(r.dbid.value, INT64_MAX);
}

// Written text drops trailing fraction zeros and writes a zero offset as Z. Digits past the sixth
// are cut, not rounded, so .1234569 gives .123456.
TEST(Codec, TimestampTextRoundTrip) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: written back unchanged
    } cases[] = {
        {"2024-05-01T10:20:30.123456+08:00", nullptr},
        {"2024-05-01T10:20:30.12+08:00", nullptr},
        {"2024-05-01T10:20:30.120000+08:00", "2024-05-01T10:20:30.12+08:00"},
        {"2024-05-01T10:20:30.000000Z", "2024-05-01T10:20:30Z"},
        {"2024-05-01T10:20:30Z", nullptr},
        {"2024-05-01T10:20:30.000001Z", nullptr},
        {"2024-05-01T10:20:30.1234569Z", "2024-05-01T10:20:30.123456Z"},
        {"2024-05-01T10:20:30.5-05:30", nullptr},
        {"2024-05-01T10:20:30+00:00", "2024-05-01T10:20:30Z"},
        {"1969-12-31T23:59:59.999999Z", nullptr},
        {"2024-02-29T23:59:59.9+14:00", nullptr},
        {"0001-01-01T00:00:00Z", nullptr},
        {"9999-12-31T23:59:59.999999Z", nullptr},
        // what PostgreSQL gives
        {"2024-05-01 10:20:30.123456+08", "2024-05-01T10:20:30.123456+08:00"},
        {"2024-05-01 10:20:30+05:30", "2024-05-01T10:20:30+05:30"},
        {"2024-05-01 10:20:30.5", "2024-05-01T10:20:30.5Z"},
        {"2024-05-01", "2024-05-01T00:00:00Z"},
    };
    // Each case also reparses both its ISO text and its PostgreSQL text, and must get back the
    // same instant and offset.
    for (const auto& c : cases) {
        codec::Timestamp t;
        ASSERT_EQ(codec::Timestamp::Parse(c.in, t), "") << c.in;
        EXPECT_EQ(t.Text(), c.out ? c.out : c.in);
        codec::Timestamp back;
        ASSERT_EQ(codec::Timestamp::Parse(t.Text(), back), "");
        EXPECT_EQ(back, t) << c.in;  // instant and offset
        ASSERT_EQ(codec::Timestamp::Parse(t.PGText(), back), "");
        EXPECT_EQ(back, t) << t.PGText();
    }
    codec::Timestamp t;
    ASSERT_EQ(codec::Timestamp::Parse("2024-05-01T10:20:30.123456+08:00", t), "");
    // 10:20:30.123456 at +08:00 is 02:20:30.123456 UTC, kept as microseconds since 1970, with the
    // offset kept as 480 minutes.
    EXPECT_EQ(t.unixMicro, 1714530030123456LL);
    EXPECT_EQ(t.offsetMin, 480);
    EXPECT_EQ(t.PGText(), "2024-05-01 10:20:30.123456+08:00");
    // The zero instant writes with Z whatever offset it carries.
    EXPECT_EQ(codec::Timestamp::FromUnixMicro(codec::Timestamp::kZeroUnixMicro, -180).Text(), "0001-01-01T00:00:00Z");

    // Rejected: a one-digit month, impossible days, hour 24, missing seconds, an empty fraction, a
    // one-digit offset, trailing text, year 0, PostgreSQL's special words and era suffix. A failed
    // parse leaves the target zero.
    for (const char* bad : {"", "2024-5-01T00:00:00Z", "2024-02-30T00:00:00Z", "2023-02-29", "2024-05-01T24:00:00Z",
                            "2024-05-01T10:20Z", "2024-05-01T10:20:30.Z", "2024-05-01T10:20:30+8", "2024-05-01T10:20:30 ",
                            "2024-05-01T10:20:30+08:00x", "0000-01-01T00:00:00Z", "infinity", "2024-05-01 10:20:30 BC"}) {
        codec::Timestamp x;
        EXPECT_NE(codec::Timestamp::Parse(bad, x), "") << bad;
        EXPECT_TRUE(x.IsZero());
    }
}

TEST(Codec, TimestampInRecords) {
    Rec r;
    EXPECT_TRUE(r.ts.IsZero());
    ASSERT_EQ(codec::Decode(R"({"ts":"2023-11-05T08:09:10.654321-03:00"})", r), "");
    // A decoded Timestamp member writes back with its own offset, not converted.
    EXPECT_EQ(codec::ToValue(r).at("ts"), "2023-11-05T08:09:10.654321-03:00");

    // Now survives a Text round trip, so it holds nothing finer than a microsecond.
    const auto now = codec::Timestamp::Now();
    codec::Timestamp back;
    ASSERT_EQ(codec::Timestamp::Parse(now.Text(), back), "");
    EXPECT_EQ(back, now);
    EXPECT_FALSE(now.IsZero());
}

}  // namespace

namespace {

// Strings of 0 to 24 bytes with one byte to escape at every position, among
// plain and multi-byte text: the writer passes clean stretches eight bytes at a
// time, so each position of a stretch must still be caught.
TEST(Codec, StringEscapesAtEveryPosition) {
    for (const char special : {'"', '\\', '\n', '\x01', '\x1f', '\t', '\x7f'}) {
        for (size_t len = 1; len <= 24; ++len) {
            for (size_t pos = 0; pos < len; ++pos) {
                std::string s;
                // Every fifth slot holds a three-byte character, which shifts the special byte
                // against the eight-byte stretches.
                for (size_t i = 0; i < len; ++i) s += i == pos ? std::string(1, special) : (i % 5 == 4 ? "中" : "a");
                std::string out;
                codec::detail::WriteString(out, s);
                // Boost.JSON's own serializer is the reference, including for 0x7f, which lies
                // just past the control range.
                EXPECT_EQ(out, boost::json::serialize(boost::json::string(s))) << int(special) << " " << len << " " << pos;
            }
        }
    }
}

}  // namespace
