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

namespace appendtest {
struct Linked {
    int32_t id = 0;
    std::string name;
    Inner inner;
};
BOOST_DESCRIBE_STRUCT(Linked, (), (id, name, inner))
struct Row {
    int32_t id = 0;
    codec::Shared<Linked> link;
};
BOOST_DESCRIBE_STRUCT(Row, (), (id, link))
}  // namespace appendtest

// A shared link writes what a plain member of its record would: the empty
// record with its id before a fill, the record after one, and never text
// that stood for another id.
TEST(CodecAppend, SharedLinkWritesLikeAPlainMember) {
    using appendtest::Linked;
    appendtest::Row row;
    row.link.id = 7;
    EXPECT_EQ(codec::Encode(row), R"({"id":0,"link":{"id":7,"name":"","inner":{"s":"","n":[]}}})");
    EXPECT_EQ(codec::Serialize(codec::ToValue(row)), codec::Encode(row));

    row.link.Hold(Linked{7, "seven", {"x", {1}}});
    const std::string filled = R"({"id":0,"link":{"id":7,"name":"seven","inner":{"s":"x","n":[1]}}})";
    EXPECT_EQ(codec::Encode(row), filled);
    EXPECT_EQ(codec::Serialize(codec::ToValue(row)), filled);
    ASSERT_NE(row.link.Text(), nullptr);

    // Copies share the record; a copy given another id drops the text.
    appendtest::Row other = row;
    EXPECT_EQ(&other.link.get(), &row.link.get());
    other.link.id = 8;
    EXPECT_EQ(other.link.Text(), nullptr);
    EXPECT_EQ(codec::Encode(other), R"({"id":0,"link":{"id":8,"name":"","inner":{"s":"","n":[]}}})");
    EXPECT_EQ(codec::Encode(row), filled);

    // Decoding fills the record and takes its id.
    appendtest::Row back;
    ASSERT_EQ(codec::Decode(filled, back), "");
    EXPECT_EQ(back.link.id, 7);
    EXPECT_EQ(back.link->name, "seven");
    EXPECT_EQ(codec::Encode(back), filled);
    // A key left out keeps what the record held; copies keep their own.
    appendtest::Row changed = row;
    ASSERT_EQ(codec::Decode(R"({"id":3,"link":{"name":"renamed"}})", changed), "");
    EXPECT_EQ(changed.link.id, 7);
    EXPECT_EQ(changed.link->name, "renamed");
    EXPECT_EQ(changed.link->inner.s, "x");
    EXPECT_EQ(codec::Encode(row), filled);
    EXPECT_EQ(codec::Decode(R"({"link":{"id":"x"}})", back), "link.id: expected integer, got a string");
}
