// The list filter reader: what it accepts, how it renders, what it refuses,
// and the paging rule beside it.
#include <gtest/gtest.h>

#include <climits>

#include "dao/pg/core/filter.h"
#include "pkg/codec/codec.h"

namespace {

using pg::FieldKind;
using pg::FilterOp;

constexpr pg::Field kFields[] = {
    {"h.billnumber", FieldKind::String}, {"h.billdate", FieldKind::String}, {"h.status", FieldKind::Int},
    {"h.qty", FieldKind::Number},        {"h.dept_id", FieldKind::Object},  {"b.ep_id", FieldKind::Object},
};

struct Read {
    std::string err;
    std::string sql;
    std::vector<std::string> params;
};

Read ReadText(std::string_view text) {
    pg::Condition c;
    Read r;
    r.err = pg::ReadCondition(text, kFields, c);
    r.sql = c.Sql();
    r.params = c.Params();
    if (!r.err.empty()) EXPECT_TRUE(c.Empty()) << "a refused text leaves no condition: " << text;
    return r;
}

// Every comparison on a field of each kind, written as the client writes it.
TEST(Filter, TenComparisonsOnEachKind) {
    struct KindCase {
        const char* field;
        const char* operand;     // as the client writes it
        const char* bound;       // the parameter value
        const char* cast;        // the placeholder's type
    } kinds[] = {
        {"h.billnumber", "'%Wo 1%'", "%Wo 1%", ""},
        {"h.status", "3", "3", "::bigint"},
        {"h.qty", "-12.50", "-12.50", "::numeric"},
        {"h.dept_id", "42", "42", "::bigint"},
    };
    const char* ops[] = {"=", "!=", "<", ">", "<=", ">=", "ilike", "not ilike", "is null", "is not null"};
    for (const auto& k : kinds) {
        for (const char* op : ops) {
            const std::string text = std::string(k.field) + " " + op + " " + k.operand + " ";
            const Read r = ReadText(text);
            const bool contain = std::string_view(op).find("ilike") != std::string_view::npos;
            const bool nullTest = std::string_view(op).find("null") != std::string_view::npos;
            SCOPED_TRACE(text);
            if (contain && std::string_view(k.field) != "h.billnumber") {
                EXPECT_FALSE(r.err.empty());
                continue;
            }
            ASSERT_EQ(r.err, "");
            if (nullTest) {
                // The operand after a null test is the client's empty value: skipped.
                EXPECT_EQ(r.sql, std::string(k.field) + " " + op);
                EXPECT_TRUE(r.params.empty());
            } else {
                EXPECT_EQ(r.sql, std::string(k.field) + " " + op + " $1" + k.cast);
                EXPECT_EQ(r.params, std::vector<std::string>{k.bound});
            }
        }
    }
}

TEST(Filter, AcceptedTexts) {
    struct Case {
        const char* text;
        const char* sql;
        std::vector<std::string> params;
    } cases[] = {
        // No condition.
        {"", "", {}},
        {"   \t ", "", {}},
        // The bill lists' opening terms.
        {"h.billdate >= '20240506' and h.billdate <= '20240512' ",
         "h.billdate >= $1 and h.billdate <= $2",
         {"20240506", "20240512"}},
        // Blanks inside a quoted value stay; runs of blanks between tokens
        // and a missing trailing blank are fine.
        {"h.billnumber = 'a  b c' ", "h.billnumber = $1", {"a  b c"}},
        {"  h.status   =  1    or   h.status = 0", "h.status = $1::bigint or h.status = $2::bigint", {"1", "0"}},
        // The "%" of a contain test are part of the value.
        {"h.billnumber not ilike '%50% off%' ", "h.billnumber not ilike $1", {"%50% off%"}},
        {"h.billnumber = '' ", "h.billnumber = $1", {""}},
        // A quote not followed by a blank does not close the value.
        {"h.billnumber = 'it's' ", "h.billnumber = $1", {"it's"}},
        {"h.billnumber = 'a'b' and h.status = 1 ", "h.billnumber = $1 and h.status = $2::bigint", {"a'b", "1"}},
        // Stray operands after null tests, quoted or bare, then more terms.
        {"h.dept_id is null 0 and h.status = 1 ", "h.dept_id is null and h.status = $1::bigint", {"1"}},
        {"h.billnumber is not null '' or h.dept_id is null 7 ", "h.billnumber is not null or h.dept_id is null",
         {}},
        {"h.billdate is null '20240512' ", "h.billdate is null", {}},
        {"h.dept_id is null", "h.dept_id is null", {}},
        {"h.dept_id is not null or b.ep_id = 3 ", "h.dept_id is not null or b.ep_id = $1::bigint", {"3"}},
        // Precedence is left to the database: no parentheses inside.
        {"h.status = 1 or h.status = 0 and h.dept_id = 5 ",
         "h.status = $1::bigint or h.status = $2::bigint and h.dept_id = $3::bigint",
         {"1", "0", "5"}},
        // Integers: signs, the 64-bit range, canonical form.
        {"h.status = +7 ", "h.status = $1::bigint", {"7"}},
        {"h.status = -0007 ", "h.status = $1::bigint", {"-7"}},
        {"b.ep_id = 9223372036854775807 ", "b.ep_id = $1::bigint", {"9223372036854775807"}},
        {"b.ep_id = -9223372036854775808 ", "b.ep_id = $1::bigint", {"-9223372036854775808"}},
        // Numbers: digits with an optional fraction.
        {"h.qty > 3 ", "h.qty > $1::numeric", {"3"}},
        {"h.qty > .5 ", "h.qty > $1::numeric", {".5"}},
        {"h.qty > 2. ", "h.qty > $1::numeric", {"2."}},
        {"h.qty <= +0.125 ", "h.qty <= $1::numeric", {"+0.125"}},
        // What looks like SQL inside a quoted value is only ever a value.
        {"h.billnumber = 'a'; drop table sysuser; --' ", "h.billnumber = $1", {"a'; drop table sysuser; --"}},
        {"h.billnumber ilike '%'or'1'='1%' ", "h.billnumber ilike $1", {"%'or'1'='1%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Read r = ReadText(c.text);
        ASSERT_EQ(r.err, "");
        EXPECT_EQ(r.sql, c.sql);
        EXPECT_EQ(r.params, c.params);
    }
}

TEST(Filter, RefusedTexts) {
    const char* cases[] = {
        // Unknown fields, including one the client offers but this route's
        // query lacks, and attempts to slip SQL into the field position.
        "h.secret = 1 ",
        "b.billdate = '20240512' ",
        "H.status = 1 ",
        "h.id;drop = 1 ",
        "h.status;drop table sysuser = 1 ",
        "'h.status' = 1 ",
        "(h.status = 1) ",
        // Wrong kind: a string unquoted, an id or int quoted, a bad number.
        "h.billnumber = abc ",
        "h.billdate >= 20240512 ",
        "h.dept_id = '5' ",
        "h.status = '1' ",
        "h.qty = '1.5' ",
        "h.status = 1.5 ",
        "h.status = 1e3 ",
        "h.qty = 1e3 ",
        "h.qty = . ",
        "h.qty = NaN ",
        "h.qty = 1.2.3 ",
        "h.status = 9223372036854775808 ",
        "h.status = -9223372036854775809 ",
        "h.status = - ",
        "h.status = 1;drop ",
        "h.status = 0x10 ",
        // Contain tests on fields that are not text.
        "h.status ilike '%1%' ",
        "h.status ilike 1 ",
        "h.dept_id not ilike 5 ",
        "h.qty ilike '1' ",
        // Comparisons outside the list, or broken apart.
        "h.status == 1 ",
        "h.billnumber like '%a%' ",
        "h.billnumber not like '%a%' ",
        "h.billnumber ILIKE '%a%' ",
        "h.dept_id is nul ",
        "h.dept_id is not ",
        "h.dept_id not null ",
        "h.status '=' 1 ",
        "h.status ",
        "h.status = ",
        // Logic words: first, doubled, trailing, unknown, missing.
        "and h.status = 1 ",
        "or h.status = 1 ",
        "h.status = 1 and ",
        "h.status = 1 and or h.status = 2 ",
        "h.status = 1 AND h.status = 2 ",
        "h.status = 1 xor h.status = 2 ",
        "h.status = 1 h.status = 2 ",
        // Trailing garbage.
        "h.status = 1 2 ",
        "h.status = 1 ; ",
        "h.status = 1 -- ",
        "h.billnumber = 'a' ) ",
        // A second stray operand after a null test.
        "h.dept_id is null 0 0 ",
        // Unterminated quoted values, and a quote followed by a blank that
        // cuts a value short.
        "h.billnumber = 'abc ",
        "h.billnumber = 'abc",
        "h.billnumber = ' ",
        "h.billnumber = 'x' or 1=1 '",
        "h.billnumber = 'x'' or 1=1 '",
        "h.billnumber = 'it' s' ",
        "h.billnumber ilike '%' or '1'='1%' ",
        "h.billnumber = 'x' or h.status = 1 or '1' = '1' ",
    };
    for (const char* text : cases) {
        const Read r = ReadText(text);
        EXPECT_FALSE(r.err.empty()) << "accepted: " << text << " -> " << r.sql;
    }
}

// A condition of `terms` terms "h.status = 1", joined by "and".
std::string Terms(size_t terms) {
    std::string text;
    for (size_t i = 0; i < terms; ++i) text += i ? "and h.status = 1 " : "h.status = 1 ";
    return text;
}

TEST(Filter, BoundsOnTermsAndText) {
    EXPECT_EQ(ReadText(Terms(pg::kMaxConditionTerms)).params.size(), pg::kMaxConditionTerms);
    EXPECT_NE(ReadText(Terms(pg::kMaxConditionTerms + 1)).err, "");
    // Null tests take no parameter but count as terms all the same.
    std::string nulls;
    for (size_t i = 0; i <= pg::kMaxConditionTerms; ++i) nulls += i ? "or h.status is null " : "h.status is null ";
    EXPECT_NE(ReadText(nulls).err, "");

    // The text bound holds at its byte: one quoted value fills it exactly.
    const std::string head = "h.billnumber = '";
    const std::string tail = "' ";
    const size_t fill = pg::kMaxConditionBytes - head.size() - tail.size();
    EXPECT_EQ(ReadText(head + std::string(fill, 'x') + tail).err, "");
    EXPECT_NE(ReadText(head + std::string(fill + 1, 'x') + tail).err, "");
    // Trailing blanks count too: a text is refused by its length alone.
    EXPECT_NE(ReadText("h.status = 1" + std::string(pg::kMaxConditionBytes, ' ')).err, "");
}

TEST(Filter, BoundsOnContainTests) {
    auto contains = [](size_t n, const std::string& value, const char* op = "ilike") {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += std::string(i ? "or " : "") + "h.billnumber " + op + " '" + value + "' ";
        return text;
    };
    EXPECT_EQ(ReadText(contains(pg::kMaxContainTests, "%a%")).err, "");
    EXPECT_NE(ReadText(contains(pg::kMaxContainTests + 1, "%a%")).err, "");
    EXPECT_NE(ReadText(contains(pg::kMaxContainTests + 1, "%a%", "not ilike")).err, "");
    // Equality tests on the same field are no contain tests.
    EXPECT_EQ(ReadText(contains(pg::kMaxContainTests + 1, "%a%", "=")).err, "");

    // The text of one test, '%' included, counted in characters.
    const std::string longest = "%" + std::string(pg::kMaxContainChars - 2, 'x') + "%";
    EXPECT_EQ(ReadText(contains(1, longest)).err, "");
    EXPECT_NE(ReadText(contains(1, longest + "x")).err, "");
    std::string wide = "%";
    for (size_t i = 2; i < pg::kMaxContainChars; ++i) wide += "\xe6\xb3\xb5";  // one character of three bytes
    EXPECT_EQ(ReadText(contains(1, wide + "%")).err, "");
    EXPECT_NE(ReadText(contains(1, wide + "\xe6\xb3\xb5%")).err, "");
}

TEST(Filter, JoinNumbersAfterTheBaseQuery) {
    pg::Condition c;
    ASSERT_EQ(pg::ReadCondition("h.status = 1 or h.billnumber ilike '%a%' ", kFields, c), "");
    EXPECT_EQ(pg::JoinCondition("select count(h.id) from t as h where (h.dr = 0 and h.ep_id = $1 and h.x < $2)", c, 2),
              "select count(h.id) from t as h where (h.dr = 0 and h.ep_id = $1 and h.x < $2) "
              "and (h.status = $3::bigint or h.billnumber ilike $4)");
    EXPECT_EQ(pg::JoinCondition("select 1 from t as h where (h.dr = 0)", c, 0),
              "select 1 from t as h where (h.dr = 0) and (h.status = $1::bigint or h.billnumber ilike $2)");
    // Nothing is appended for an empty condition.
    pg::Condition empty;
    ASSERT_EQ(pg::ReadCondition(" ", kFields, empty), "");
    EXPECT_EQ(pg::JoinCondition("select 1 from t as h where (h.dr = 0)", empty, 0),
              "select 1 from t as h where (h.dr = 0)");
}

TEST(Filter, ServiceBuiltCondition) {
    static constexpr pg::Field kExecutor{"b.ep_id", FieldKind::Object};
    static constexpr pg::Field kStatus{"b.status", FieldKind::Int};
    pg::Condition c;
    c.Add(kExecutor, FilterOp::Eq, "17");
    c.Add(kStatus, FilterOp::IsNull, {}, true);
    c.Add(kStatus, FilterOp::Ge, "1");
    EXPECT_EQ(c.Sql(4), "b.ep_id = $4::bigint or b.status is null and b.status >= $5::bigint");
    EXPECT_EQ(c.Params(), (std::vector<std::string>{"17", "1"}));
}

TEST(Filter, FieldsAreThoseOfTheRoute) {
    // A field is valid for the route that lists it and unknown to another.
    constexpr pg::Field kOther[] = {{"d.name", FieldKind::String}};
    pg::Condition c;
    EXPECT_EQ(pg::ReadCondition("d.name = 'x' ", kOther, c), "");
    EXPECT_NE(pg::ReadCondition("d.name = 'x' ", kFields, c), "");
    EXPECT_NE(pg::ReadCondition("h.status = 1 ", kOther, c), "");
}

TEST(Paging, PageServed) {
    struct Case {
        int32_t page, perpage;
        int64_t count;
        int32_t served;
        int64_t offset;
    } cases[] = {
        {0, 10, 25, 0, 0},
        {2, 10, 25, 2, 20},
        {7, 10, 25, 2, 20},   // past the end: the last page
        {3, 10, 5, 0, 0},     // fewer rows than a page
        {2, 10, 20, 1, 10},   // exactly two pages
        {1, 10, 10, 0, 0},
        {3, 10, 9, 0, 0},
        {-1, 10, 25, 0, 0},   // below 0: page 0
        {INT32_MIN, 10, 25, 0, 0},
        {INT32_MAX, 10, 25, 2, 20},
        {1, 1, 1, 0, 0},
        // Offsets beyond 32 bits.
        {3, INT32_MAX, 4LL * INT32_MAX, 3, 3LL * INT32_MAX},
        {INT32_MAX, 2, 1LL << 40, INT32_MAX, 2LL * INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << "/" << c.perpage << "/" << c.count);
        const pg::PageServed p = pg::ServePage(c.page, c.perpage, c.count);
        EXPECT_EQ(p.page, c.served);
        EXPECT_EQ(p.offset, c.offset);
    }
    EXPECT_EQ(pg::CheckPageSize(0), pub::StatusResReject);
    EXPECT_EQ(pg::CheckPageSize(-5), pub::StatusResReject);
    EXPECT_EQ(pg::CheckPageSize(INT32_MIN), pub::StatusResReject);
    EXPECT_EQ(pg::CheckPageSize(1), pub::StatusOK);
}

TEST(Filter, RequestRecordsBindAsTheClientSendsThem) {
    pg::QueryParams q;
    ASSERT_EQ(codec::Decode(R"({"queryString":"h.status = 1 "})", q), "");
    EXPECT_EQ(q.querystring, "h.status = 1 ");
    pg::PagingQueryParams p;
    ASSERT_EQ(codec::Decode(R"({"queryString":"","page":2,"perPage":10})", p), "");
    EXPECT_EQ(p.page, 2);
    EXPECT_EQ(p.perpage, 10);
    EXPECT_NE(codec::Decode(R"({"querystring":5})", q), "");
}

}  // namespace
