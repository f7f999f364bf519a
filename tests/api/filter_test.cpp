// The filtered-list runner against the real PostgreSQL: the count, the record
// cap, the rows, the paging rule, failures and their log lines, and that a
// refused condition never reaches the database.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <pqxx/pqxx>
#include <random>

#include "dao/pg/core/filter_run.h"
#include "setting/setting.h"
#include "support/harness.h"

namespace {

using pg::FieldKind;

struct Item {
    int32_t id = 0;
    std::string name;
    int32_t owner = 0;
    int16_t status = 0;
    double qty = 0;
};
BOOST_DESCRIBE_STRUCT(Item, (), (id, name, owner, status, qty))

constexpr pg::Field kItemFields[] = {
    {"i.name", FieldKind::String}, {"i.day", FieldKind::String},   {"i.status", FieldKind::Int},
    {"i.qty", FieldKind::Number},  {"i.dept_id", FieldKind::Object}, {"i.stamp", FieldKind::String},
};

// Every statement of this list carries the marker, so the server's statement
// log shows whether it ran.
const std::string& Marker() {
    static const std::string m = "filtertest" + std::to_string(std::random_device{}());
    return m;
}
const std::string& CountSql() {
    static const std::string s =
        "select count(i.id) /* " + Marker() + " */ from fitem as i where (i.dr = 0 and i.owner = $1)";
    return s;
}
const std::string& DataSql() {
    static const std::string s =
        "select i.id, i.name, i.owner, i.status, i.qty /* " + Marker() + " */ from fitem as i "
        "where (i.dr = 0 and i.owner = $1)";
    return s;
}

pg::FilteredList ItemList() {
    return {.operation = "GetItemList",
            .fields = kItemFields,
            .countSql = CountSql(),
            .dataSql = DataSql(),
            .orderBy = " order by i.id",
            .scanStep = "items.Next() items.Scan"};
}

// Rows of owner 1 (live unless dr), and a few of owner 2 that no filter of
// owner 1's list may reach.
struct Row {
    int id;
    const char* name;
    int owner;
    int status;
    const char* qty;
    const char* day;
    const char* dept;  // "null" or a number
    int dr;
};
constexpr Row kRows[] = {
    {1, "Pump A", 1, 0, "1.5", "20240501", "10", 0},
    {2, "pump b", 1, 1, "2.25", "20240502", "10", 0},
    {3, "Valve 50% Off", 1, 1, "10", "20240503", "20", 0},
    {4, "valve c", 1, 2, "0.5", "20240504", "null", 0},
    {5, "Motor's cover", 1, 3, "-1", "20240505", "20", 0},
    {6, "Deleted pump", 1, 1, "3", "20240506", "10", 1},
    {7, "Other pump", 2, 1, "3", "20240506", "10", 0},
    {8, "Other valve", 2, 0, "4", "20240501", "null", 0},
};

class FilterRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        svc_ = new harness::Service;
        ASSERT_EQ(svc_->Start("filter"), "");
        pqxx::connection c(harness::ConnString(svc_->DbName()));
        pqxx::work w(c);
        w.exec("create table fitem (id int primary key, name varchar(64), owner int, status smallint, "
               "qty numeric(12,4), day varchar(10), dept_id int, stamp timestamptz, dr smallint default 0)");
        for (const Row& r : kRows)
            w.exec_params("insert into fitem values ($1, $2, $3, $4, $5, $6, " + std::string(r.dept) +
                              ", '2024-05-01 08:00+00'::timestamptz + $1::int * interval '1 hour', $7)",
                          r.id, r.name, r.owner, r.status, r.qty, r.day, r.dr);
        // Many rows of owner 3 for the cap and the pages.
        w.exec("insert into fitem (id, name, owner, status, qty, day) "
               "select 100 + g, 'bulk ' || g, 3, g % 2, g, '20240601' from generate_series(1, 25) as g");
        w.commit();
    }
    static void TearDownTestSuite() {
        svc_->Stop();
        delete svc_;
    }
    void SetUp() override { setting::Conf.PqConfig->MaxRecord = 1000; }

    static pub::ResStatus List(std::string_view text, std::optional<std::vector<Item>>& out, int owner = 1) {
        std::string err;
        return pg::RunFilteredList(ItemList(), text, {std::to_string(owner)}, out, err);
    }
    static std::vector<int32_t> Ids(const std::optional<std::vector<Item>>& rows) {
        std::vector<int32_t> ids;
        for (const auto& r : rows.value_or(std::vector<Item>{})) ids.push_back(r.id);
        return ids;
    }
    // What PostgreSQL itself selects for a literal condition.
    static std::vector<int32_t> Direct(const std::string& where) {
        pqxx::connection c(harness::ConnString(svc_->DbName()));
        pqxx::nontransaction tx(c);
        std::vector<int32_t> ids;
        for (const auto& r : tx.exec("select id from fitem as i where (i.dr = 0 and i.owner = 1) and (" + where +
                                     ") order by id"))
            ids.push_back(r[0].as<int32_t>());
        return ids;
    }
    // Lines of the service log after the first `skip`.
    static std::vector<boost::json::object> LogFrom(size_t skip) {
        std::vector<boost::json::object> out;
        auto lines = svc_->LogLines();
        for (size_t i = skip; i < lines.size(); ++i) out.push_back(boost::json::parse(lines[i]).as_object());
        return out;
    }

    static inline harness::Service* svc_ = nullptr;
};

TEST_F(FilterRun, RowsMatchTheCondition) {
    struct Case {
        const char* text;
        std::vector<int32_t> ids;
    } cases[] = {
        {"", {1, 2, 3, 4, 5}},
        {"i.status = 1 ", {2, 3}},
        {"i.status != 1 ", {1, 4, 5}},
        {"i.status >= 2 ", {4, 5}},
        {"i.qty < 1 ", {4, 5}},
        {"i.qty <= 2.25 ", {1, 2, 4, 5}},
        {"i.qty > -1 ", {1, 2, 3, 4}},
        {"i.day >= '20240502' and i.day <= '20240504' ", {2, 3, 4}},
        {"i.dept_id = 20 ", {3, 5}},
        {"i.dept_id is null 0 ", {4}},
        {"i.dept_id is not null 0 and i.status = 0 ", {1}},
        // Contain tests ignore case; the client's "%" are wildcards, and a
        // "%" inside the text is the user's own.
        {"i.name ilike '%PUMP%' ", {1, 2}},
        {"i.name not ilike '%pump%' ", {3, 4, 5}},
        {"i.name ilike '%50% off%' ", {3}},
        // A quote inside a value is part of it.
        {"i.name = 'Motor's cover' ", {5}},
        // A string field over a time column: the column's type reads the digits.
        {"i.stamp >= '2024-05-01 11:00+00' ", {3, 4, 5}},
        // An int beyond the column's range simply matches nothing.
        {"i.status = 70000 or i.status = 3 ", {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<std::vector<Item>> rows;
        ASSERT_EQ(List(c.text, rows), pub::StatusOK);
        EXPECT_EQ(Ids(rows), c.ids);
    }
    // The records are read by column name.
    std::optional<std::vector<Item>> rows;
    ASSERT_EQ(List("i.qty = 2.25 ", rows), pub::StatusOK);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].name, "pump b");
    EXPECT_EQ((*rows)[0].owner, 1);
    EXPECT_EQ((*rows)[0].status, 1);
    EXPECT_DOUBLE_EQ((*rows)[0].qty, 2.25);
}

TEST_F(FilterRun, AndBindsBeforeOrAsInPostgreSQL) {
    // a or b and c differs from (a or b) and c on these rows.
    struct Case {
        const char* text;
        const char* literal;
    } cases[] = {
        {"i.status = 0 or i.status = 1 and i.dept_id = 20 ", "i.status = 0 or i.status = 1 and i.dept_id = 20"},
        {"i.status = 1 and i.dept_id = 20 or i.status = 3 ", "i.status = 1 and i.dept_id = 20 or i.status = 3"},
        {"i.qty > 5 or i.status = 0 and i.dept_id = 99 or i.name ilike '%c%' ",
         "i.qty > 5 or i.status = 0 and i.dept_id = 99 or i.name ilike '%c%'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<std::vector<Item>> rows;
        ASSERT_EQ(List(c.text, rows), pub::StatusOK);
        EXPECT_EQ(Ids(rows), Direct(c.literal));
    }
    std::optional<std::vector<Item>> rows;
    ASSERT_EQ(List(cases[0].text, rows), pub::StatusOK);
    EXPECT_EQ(Ids(rows), (std::vector<int32_t>{1, 3}));  // not (1, 2, 3) nor (3)
}

TEST_F(FilterRun, ClientOrNeverWidensTheListsOwnTest) {
    // Only live rows of owner 1, whatever the client's terms.
    const char* cases[] = {
        "i.status = 1 or i.status != 1 ",
        "i.dept_id is null or i.dept_id is not null ",
        "i.status = 0 or i.name ilike '%' ",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::optional<std::vector<Item>> rows;
        ASSERT_EQ(List(text, rows), pub::StatusOK);
        EXPECT_EQ(Ids(rows), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    }
}

TEST_F(FilterRun, NoDataAndTheRecordCap) {
    std::optional<std::vector<Item>> rows;
    EXPECT_EQ(List("i.status = 9 ", rows), pub::StatusResNoData);
    EXPECT_FALSE(rows.has_value());
    EXPECT_EQ(List("", rows, 99), pub::StatusResNoData);
    EXPECT_FALSE(rows.has_value());

    // Owner 3 has 25 rows, 13 with status 1.
    setting::Conf.PqConfig->MaxRecord = 12;
    EXPECT_EQ(List("i.status = 1 ", rows, 3), pub::StatusOverRecord);
    EXPECT_FALSE(rows.has_value());
    setting::Conf.PqConfig->MaxRecord = 13;
    ASSERT_EQ(List("i.status = 1 ", rows, 3), pub::StatusOK);
    EXPECT_EQ(rows->size(), 13u);
    // No cap set: every list with rows is refused.
    setting::Conf.PqConfig->MaxRecord = 0;
    EXPECT_EQ(List("i.status = 1 ", rows, 1), pub::StatusOverRecord);
}

TEST_F(FilterRun, InjectionAttemptsAreRefusedOrStayValues) {
    std::optional<std::vector<Item>> rows;
    const char* refused[] = {
        "i.name = 'x'' or 1=1 '",
        "i.name = 'x' or 1=1 --'",
        "i.id;drop = 1 ",
        "i.owner = 2 ",  // a column of the table that the list does not expose
        "i.status = 1;delete from fitem ",
    };
    for (const char* text : refused) EXPECT_EQ(List(text, rows), pub::StatusResReject) << text;
    EXPECT_EQ(List("i.name = 'x'; delete from fitem; --' ", rows), pub::StatusResNoData);
    EXPECT_EQ(List("i.name ilike '%'or'1'='1%' ", rows), pub::StatusResNoData);
    EXPECT_EQ(harness::Query(svc_->DbName(), "select count(*) from fitem"), "33");
}

TEST_F(FilterRun, RefusedConditionSendsNoStatement) {
    // Every statement of the test database goes to the server log; the
    // pool's connections opened from here on pick the setting up.
    const std::string db = svc_->DbName();
    harness::Query(db, "alter database \"" + db + "\" set log_statement = 'all'");
    ASSERT_EQ(svc_->Restart(), "");
    auto logText = [&] {
        return harness::Query(db, "select pg_read_file(current_setting('data_directory') || '/../pg.log')");
    };
    const size_t before = logText().size();
    auto newLog = [&] { return logText().substr(before); };

    std::optional<std::vector<Item>> rows;
    std::vector<Item> page;
    pg::PageResult res;
    std::string err;
    EXPECT_EQ(List("i.secret = 1 ", rows), pub::StatusResReject);
    EXPECT_EQ(List("i.status = '1' ", rows), pub::StatusResReject);
    EXPECT_EQ(pg::RunFilteredPage(ItemList(), {.querystring = "and i.status = 1 ", .page = 0, .perpage = 10},
                                  {"1"}, page, res, err),
              pub::StatusResReject);
    EXPECT_EQ(pg::RunFilteredPage(ItemList(), {.querystring = "", .page = 0, .perpage = 0}, {"1"}, page, res, err),
              pub::StatusResReject);
    EXPECT_FALSE(rows.has_value());
    EXPECT_EQ(newLog().find(Marker()), std::string::npos) << newLog();

    // The method sees what does run: count and data, each once.
    ASSERT_EQ(List("i.status = 1 ", rows), pub::StatusOK);
    const std::string ran = newLog();
    size_t seen = 0;
    for (size_t p = ran.find(Marker()); p != std::string::npos; p = ran.find(Marker(), p + 1)) ++seen;
    EXPECT_EQ(seen, 2u) << ran;
    EXPECT_NE(ran.find("and (i.status = $2::bigint)"), std::string::npos) << ran;

    harness::Query(db, "alter database \"" + db + "\" reset log_statement");
}

TEST_F(FilterRun, Pages) {
    // Owner 3: ids 101..125.
    struct Case {
        const char* text;
        int32_t page, perpage;
        pub::ResStatus status;
        int64_t count;
        int32_t served;
        int32_t first, last;  // ids of the page; 0 when none
    } cases[] = {
        {"", 0, 10, 0, 25, 0, 101, 110},
        {"", 2, 10, 0, 25, 2, 121, 125},
        {"", 7, 10, 0, 25, 2, 121, 125},      // past the end: the last page
        {"", -1, 10, 0, 25, 0, 101, 110},     // below 0: the first page
        {"", 1, 25, 0, 25, 0, 101, 125},      // exactly one page
        {"", 5, 30, 0, 25, 0, 101, 125},      // fewer rows than a page
        {"", 2147483647, 2147483647, 0, 25, 0, 101, 125},
        {"i.qty <= 20 ", 1, 10, 0, 20, 1, 111, 120},  // exactly two pages
        {"i.qty <= 8 ", 3, 10, 0, 8, 0, 101, 108},
        {"i.status = 9 ", 0, 10, pub::StatusResNoData, 0, 0, 0, 0},
        {"", 0, 0, pub::StatusResReject, 0, 0, 0, 0},
        {"", 0, -3, pub::StatusResReject, 0, 0, 0, 0},
        {"i.nope = 1 ", 0, 10, pub::StatusResReject, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' page " << c.page << " perpage " << c.perpage);
        std::vector<Item> rows{Item{}};
        pg::PageResult res{.count = -1, .page = -1};
        std::string err;
        const pg::PagingQueryParams req{.querystring = c.text, .page = c.page, .perpage = c.perpage};
        ASSERT_EQ(pg::RunFilteredPage(ItemList(), req, {"3"}, rows, res, err), c.status);
        EXPECT_EQ(res.count, c.count);
        EXPECT_EQ(res.page, c.served);
        if (c.first == 0) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().id, c.first);
        EXPECT_EQ(rows.back().id, c.last);
        EXPECT_EQ(static_cast<int32_t>(rows.size()), c.last - c.first + 1);
    }
    // Over the cap: the count as counted, no rows.
    setting::Conf.PqConfig->MaxRecord = 24;
    std::vector<Item> rows;
    pg::PageResult res;
    std::string err;
    EXPECT_EQ(pg::RunFilteredPage(ItemList(), {.querystring = "", .page = 0, .perpage = 10}, {"3"}, rows, res, err),
              pub::StatusOverRecord);
    EXPECT_EQ(res.count, 25);
    EXPECT_TRUE(rows.empty());
}

TEST_F(FilterRun, DatabaseFailuresAreLoggedOnceWithTheStep) {
    const std::string badCount = "select count(i.nocolumn) from fitem as i where (i.dr = 0 and i.owner = $1)";
    const std::string badData = "select i.id, i.nocolumn from fitem as i where (i.dr = 0 and i.owner = $1)";
    // A text column into an int member fails when the row is read.
    const std::string badRow = "select i.name as id from fitem as i where (i.dr = 0 and i.owner = $1)";
    struct Case {
        std::string count, data;
        const char* msg;
    } cases[] = {
        {badCount, DataSql(), "GetItemList db.QueryRow(checkSql) failed"},
        {CountSql(), badData, "GetItemList db.Query failed"},
        {CountSql(), badRow, "GetItemList items.Next() items.Scan failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        pg::FilteredList list = ItemList();
        list.countSql = c.count;
        list.dataSql = c.data;
        const size_t skip = svc_->LogLines().size();
        std::optional<std::vector<Item>> rows;
        std::string err;
        EXPECT_EQ(pg::RunFilteredList(list, "i.status = 1 ", {"1"}, rows, err), pub::StatusInternalError);
        EXPECT_FALSE(rows.has_value());
        EXPECT_FALSE(err.empty());
        int found = 0;
        for (const auto& line : LogFrom(skip)) {
            if (line.at("M").as_string() != c.msg) continue;
            ++found;
            EXPECT_EQ(line.at("L").as_string(), "ERROR");
            ASSERT_TRUE(line.contains("error"));
            EXPECT_FALSE(line.at("error").as_string().empty());
        }
        EXPECT_EQ(found, 1);
    }
}

}  // namespace
