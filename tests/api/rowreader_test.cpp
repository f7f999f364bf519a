/*
 * Checks that pg::ReadRows and pg::ReadRow fill Boost.Describe structs from libpqxx results by
 * matching result column names to member names. One database and its item table are built once in
 * SetUpTestSuite and dropped in TearDownTestSuite. Each test opens its own connection, and the two
 * that insert use a pqxx::work they never commit, so their rows roll back when the test ends. The
 * cases cover every column type the struct uses, NULLs on fresh and reused records, timestamptz
 * values under several session zones, and values that must throw pqxx::conversion_error.
 */
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include "dao/pg/core/rowreader.h"
#include "support/harness.h"

namespace {

// Filled through the quoted alias "createuser.id" in kSelect, so a dotted column name reaches a
// member of a nested described struct.
struct Person {
    int32_t id = 0;
    std::string name;
};
BOOST_DESCRIBE_STRUCT(Person, (), (id, name))

struct Item {
    int32_t id = 0;
    std::string code;
    int16_t sm = 0;
    int32_t qty = 0;
    int64_t big = 0;
    bool flag = false;
    double price = 0;
    double f8 = 0;
    // Read from the column statusmsg, so the name match does not depend on letter case.
    std::string statusMsg;
    // Filled from create_time only because kSelect renames that column to createdate.
    codec::Timestamp createdate;
    // Comes from a timestamp column without zone; its text still carries a Z suffix, as the
    // assertion on a.plain shows.
    codec::Timestamp plain;
    // Comes from a date column and reads as midnight with a Z suffix.
    codec::Timestamp day;
    boost::json::value doc;
    codec::Int64Text dbid;
    // The member where NULL leaves no value at all rather than a zero.
    std::optional<int32_t> maybe;
    Person createuser;
    std::string keep = "kept";  // no column: keeps its value
};
// Only the members listed here can be filled; keep has no column, so its initializer survives
// every read.
BOOST_DESCRIBE_STRUCT(Item, (),
                      (id, code, sm, qty, big, flag, price, f8, statusMsg, createdate, plain, day, doc, dbid, maybe,
                       createuser, keep))

class RowReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Besides columns matching members, the table has unused, which no member takes, and
        // create_time and createuserid, whose names match no member until kSelect aliases them.
        db_ = harness::CreateDatabase("rowreader");
        pqxx::connection c(harness::ConnString(db_));
        pqxx::work w(c);
        w.exec(R"(create table item (
            id serial primary key, code varchar(20), sm smallint, qty int, big bigint, flag boolean,
            price numeric(12,4), f8 float8, statusmsg text, create_time timestamptz, plain timestamp,
            day date, doc jsonb, dbid bigint, maybe int, createuserid int, unused text))");
        w.commit();
    }
    static void TearDownTestSuite() { harness::DropDatabase(db_); }

    static inline std::string db_;
    // Unquoted aliases such as CODE fold to lowercase in PostgreSQL, while "createuser.id" is
    // quoted to keep its dot. The trailing space lets callers append an order by or where clause.
    static constexpr const char* kSelect =
        "select id, code as CODE, sm, qty, big, flag, price, f8, statusmsg, create_time as createdate, plain, day, "
        "doc, dbid, maybe, createuserid as \"createuser.id\", unused from item ";
};

TEST_F(RowReader, ColumnsOfEachTypeAndNulls) {
    pqxx::connection c(harness::ConnString(db_));
    pqxx::work w(c);
    // With the session in UTC, the 10:20:30+08 input comes back as 02:20:30Z, the text asserted
    // below.
    w.exec("set time zone 'UTC'");
    // Edge values: the smallest smallint, the largest int and the largest bigint. "ignored" lands
    // in unused, which no member reads.
    w.exec_params(
        "insert into item (code, sm, qty, big, flag, price, f8, statusmsg, create_time, plain, day, doc, dbid, maybe, "
        "createuserid, unused) values ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16)",
        "A-01", -32768, 2147483647, int64_t{9223372036854775807LL}, true, "12345678.1250", 0.1, "正常",
        "2024-05-01 10:20:30.123456+08", "2024-05-01 10:20:30.5", "2024-02-29", R"({"a":[1,"x"]})",
        int64_t{1234567890123456789LL}, 5, 10000, "ignored");
    // Every column but the serial id is NULL in this row.
    w.exec("insert into item (code) values (null)");

    // Ordering by id puts the full row first.
    const auto rows = pg::ReadRows<Item>(w.exec(std::string(kSelect) + "order by id"));
    ASSERT_EQ(rows.size(), 2u);
    const Item& a = rows[0];
    EXPECT_EQ(a.code, "A-01");
    EXPECT_EQ(a.sm, -32768);
    EXPECT_EQ(a.qty, 2147483647);
    EXPECT_EQ(a.big, INT64_MAX);
    EXPECT_TRUE(a.flag);
    // 12345678.1250 is exact in binary, so numeric(12,4) reads as exactly 12345678.125.
    EXPECT_DOUBLE_EQ(a.price, 12345678.125);
    EXPECT_DOUBLE_EQ(a.f8, 0.1);
    EXPECT_EQ(a.statusMsg, "正常");
    EXPECT_EQ(a.createdate.Text(), "2024-05-01T02:20:30.123456Z");
    // The half second keeps one fractional digit in the text; it is not padded with zeros.
    EXPECT_EQ(a.plain.Text(), "2024-05-01T10:20:30.5Z");
    EXPECT_EQ(a.day.Text(), "2024-02-29T00:00:00Z");
    EXPECT_EQ(codec::Serialize(a.doc), R"({"a":[1,"x"]})");
    EXPECT_EQ(a.dbid.value, 1234567890123456789LL);
    EXPECT_EQ(a.maybe, std::optional<int32_t>(5));
    EXPECT_EQ(a.createuser.id, 10000);
    EXPECT_EQ(a.keep, "kept");

    // All NULL: zero values, and a reused record is reset column by column.
    const Item& z = rows[1];
    EXPECT_EQ(z.code, "");
    EXPECT_EQ(z.qty, 0);
    EXPECT_FALSE(z.flag);
    EXPECT_TRUE(z.createdate.IsZero());
    EXPECT_TRUE(z.doc.is_null());
    EXPECT_FALSE(z.maybe.has_value());
    // Starting from a copy of the full row shows that a NULL overwrites each column-backed member
    // instead of skipping it, while keep stays.
    Item reused = a;
    pg::ReadRow(w.exec(std::string(kSelect) + "where code is null")[0], reused);
    EXPECT_EQ(reused.code, "");
    EXPECT_EQ(reused.big, 0);
    EXPECT_FALSE(reused.maybe.has_value());
    // The nested member is reset as well.
    EXPECT_EQ(reused.createuser.id, 0);
    EXPECT_EQ(reused.keep, "kept");
}

// Each case is parsed on the client, written as a parameter with the session set to the case's
// zone, and read back in that same zone. The cases mix positive, half-hour, negative and zero
// offsets, with one to six fractional digits.
TEST_F(RowReader, TimestamptzRoundTrip) {
    pqxx::connection c(harness::ConnString(db_));
    pqxx::work w(c);
    struct Case {
        const char* zone;
        const char* ts;
    } cases[] = {
        {"Asia/Shanghai", "2024-05-01T10:20:30.123456+08:00"},
        {"Asia/Kolkata", "2023-12-31T23:59:59.000001+05:30"},
        {"America/Sao_Paulo", "2024-01-02T03:04:05.1-03:00"},
        {"UTC", "2024-05-01T00:00:00Z"},
        {"UTC", "0001-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        codec::Timestamp in;
        // Parse returns an empty string on success and error text otherwise.
        ASSERT_EQ(codec::Timestamp::Parse(c.ts, in), "") << c.ts;
        w.exec("set time zone '" + std::string(c.zone) + "'");
        const auto id =
            w.exec_params1("insert into item (create_time, dbid) values ($1, $2) returning id", in, codec::Int64Text{-7})[0]
                .as<int>();
        Item got;
        pg::ReadRow(w.exec_params1(std::string(kSelect) + "where id = $1", id), got);
        EXPECT_EQ(got.createdate, in) << c.ts << " read as " << got.createdate.Text();
        EXPECT_EQ(got.dbid.value, -7);
        // The guard of an edit compares the stamp the client sends back.
        EXPECT_EQ(w.exec_params("select 1 from item where id = $1 and create_time = $2", id, got.createdate)
                      .size(),
                  1u);
    }
    // In another session zone the instant is the same, the offset is the server's.
    w.exec("set time zone 'UTC'");
    Item got;
    // The literal carries +08 and the session is UTC, so the text shows the same instant as
    // 02:20:30Z.
    pg::ReadRow(w.exec(std::string(kSelect) + "where create_time = '2024-05-01 10:20:30.123456+08'")[0], got);
    EXPECT_EQ(got.createdate.Text(), "2024-05-01T02:20:30.123456Z");
}

// Each query names a column whose value cannot fit the member it maps to: text, a fraction or 'x'
// for a number or flag, 70000 for a smallint whose top is 32767, invalid JSON, and an unparseable
// time. Each must throw conversion_error with "column " in its message.
TEST_F(RowReader, ValuesThatDoNotFitThrow) {
    pqxx::connection c(harness::ConnString(db_));
    pqxx::nontransaction w(c);
    for (const char* sql : {"select 'abc' as qty", "select 70000 as sm", "select 1.5 as qty", "select 'x' as flag",
                            "select 'not json' as doc", "select 'soon' as createdate"}) {
        Item it;
        try {
            pg::ReadRow(w.exec(sql)[0], it);
            // Reached only when ReadRow returned without throwing.
            ADD_FAILURE() << sql << " did not throw";
        } catch (const pqxx::conversion_error& e) {
            EXPECT_NE(std::string(e.what()).find("column "), std::string::npos) << e.what();
        }
    }
    // Columns no member takes, and members whose type takes no column, are ignored.
    Item it;
    // nothing matches no member, and createuser names a struct that takes no single column, so
    // both are skipped; ID and Code fold to id and code.
    pg::ReadRow(w.exec("select 1 as nothing, 7 as createuser, 2 as ID, 'x' as Code")[0], it);
    EXPECT_EQ(it.id, 2);
    EXPECT_EQ(it.code, "x");
    EXPECT_EQ(it.createuser.id, 0);
}

}  // namespace
