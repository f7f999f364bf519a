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

// A list written with a splicer active leaves its long shared texts out of
// the text and gives them back as pieces; joined or written through any
// buffer size, the parts make exactly the text written without one, even
// after the records they came from are gone.
TEST(CodecAppend, SplicedTextJoinsToThePlainText) {
    using appendtest::Linked;
    const std::string longName(codec::Splicer::kMinPiece, 'n');
    std::vector<appendtest::Row> rows(5);
    appendtest::Row longLink, shortLink;
    longLink.link.Hold(Linked{1, longName, {"l", {1}}});
    shortLink.link.Hold(Linked{2, "short", {}});
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] = i % 2 ? shortLink : longLink;
        rows[i].id = static_cast<int32_t>(i);
    }
    rows[4].link.id = 9;  // another id: written field by field, never spliced

    const std::string plain = codec::Encode(rows);
    std::string text = "{\"data\":";
    codec::SplicedText spliced;
    std::string cacheEntry;
    {
        codec::Splicer splicer(text);
        codec::Append(text, rows);
        // Another text written meanwhile (a cache entry) is left whole.
        cacheEntry = codec::Encode(rows[0]);
        text += '}';
        spliced = splicer.Take();
    }
    EXPECT_EQ(cacheEntry, codec::Encode(longLink));
    EXPECT_EQ(spliced.pieces.size(), 2u);  // rows 0 and 2
    rows.clear();
    longLink = shortLink = {};

    const std::string whole = "{\"data\":" + plain + "}";
    EXPECT_EQ(spliced.Size(), whole.size());
    EXPECT_EQ(spliced.Join(), whole);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{600}, size_t{1} << 20}) {
        std::string out;
        size_t calls = 0;
        EXPECT_TRUE(spliced.WriteTo(
            [&](std::string_view part) {
                EXPECT_LE(part.size(), chunk);
                out += part;
                ++calls;
                return true;
            },
            chunk));
        EXPECT_EQ(out, whole) << "chunk " << chunk;
        EXPECT_EQ(calls, (whole.size() + chunk - 1) / chunk) << "chunk " << chunk;
    }
    // The parts as they lie: the pieces are the shared texts themselves.
    std::string out;
    std::vector<const char*> starts;
    EXPECT_TRUE(spliced.WriteParts([&](std::string_view part) {
        out += part;
        starts.push_back(part.data());
        return true;
    }));
    EXPECT_EQ(out, whole);
    for (const auto& p : spliced.pieces)
        EXPECT_NE(std::find(starts.begin(), starts.end(), p.text.data()), starts.end()) << "a piece was copied";
    // A failed write ends it.
    size_t calls = 0;
    EXPECT_FALSE(spliced.WriteTo([&](std::string_view) { return ++calls < 2; }, 64));
    EXPECT_EQ(calls, 2u);

    // Once the splicer is gone, nothing is left out.
    appendtest::Row again;
    again.link.Hold(Linked{1, longName, {}});
    std::string after;
    codec::Append(after, again);
    EXPECT_NE(after.find(longName), std::string::npos);
}

namespace appendtest {
// A record that may carry its own text, as people do; it never has one here.
struct Carrier {
    int32_t id = 0;
    int16_t status = 1;  // not zero when never set
    double where = 0;
    Inner inner;
    std::optional<int32_t> maybe;
    codec::Shared<Linked> link;
    const std::string* EncodedText() const { return nullptr; }
};
BOOST_DESCRIBE_STRUCT(Carrier, (), (id, status, where, inner, maybe, link))
}  // namespace appendtest

// A record that was never set writes one kept text; any member that differs
// from the record's own defaults, however deep, writes the record anew.
TEST(CodecAppend, BlankRecordWritesItsDefaults) {
    using appendtest::Carrier;
    auto tree = [](const Carrier& c) { return codec::Serialize(codec::ToValue(c)); };
    Carrier blank;
    EXPECT_EQ(codec::Encode(blank), tree(blank));
    EXPECT_NE(codec::Encode(blank).find(R"("status":1)"), std::string::npos);

    std::vector<Carrier> changed(7);
    changed[0].id = 5;
    changed[1].status = 0;
    changed[2].where = -0.0;
    changed[3].inner.n = {0};
    changed[4].maybe = 0;
    changed[5].link.id = 3;
    changed[6].link.Hold(appendtest::Linked{0, "named", {}});
    for (size_t i = 0; i < changed.size(); ++i) {
        EXPECT_EQ(codec::Encode(changed[i]), tree(changed[i])) << i;
        EXPECT_NE(codec::Encode(changed[i]), codec::Encode(blank)) << i;
    }
}
