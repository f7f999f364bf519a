// The direct writer gives the same text as the JSON tree, for every kind of
// member, so answers written either way are identical.
#include <gtest/gtest.h>

#include <cmath>

#include "pkg/codec/codec.h"

namespace appendtest {
struct Inner {
    std::string s;
    std::vector<int16_t> n;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (s, n))
struct Outer {
    bool b = true;
    int64_t i = -9007199254740993;
    uint64_t u = 18446744073709551615u;
    double d = 0.1;
    float f = 1.5f;
    double inf = INFINITY;
    std::string text = "quote\" back\\ nl\n ctl\x01 中文";
    codec::Timestamp ts = codec::Timestamp::FromUnixMicro(1700000000123456, 480);
    codec::Int64Text big = 1234567890123456789;
    std::optional<int32_t> none;
    std::optional<Inner> some = Inner{"x", {1, -2}};
    std::vector<Inner> list = {{}, {"y", {}}};
    std::map<std::string, double> map = {{"b", 2e-7}, {"a", 1e21}};
    boost::json::value raw = boost::json::parse(R"({"k":[1,2.5,null,"v"]})");
};
BOOST_DESCRIBE_STRUCT(Outer, (), (b, i, u, d, f, inf, text, ts, big, none, some, list, map, raw))
}  // namespace appendtest

TEST(CodecAppend, SameTextAsTheTree) {
    appendtest::Outer o;
    std::string direct;
    codec::Append(direct, o);
    EXPECT_EQ(direct, codec::Serialize(codec::ToValue(o)));
    EXPECT_EQ(codec::Encode(o), direct);
    appendtest::Outer back;
    ASSERT_EQ(codec::Decode(direct, back), "");
    EXPECT_EQ(back.text, o.text);
    EXPECT_EQ(back.ts, o.ts);
}
