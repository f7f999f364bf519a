// The use check of users and the batch delete, straight on a database that
// holds every table of the registry.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include "dao/pg/core/rowreader.h"
#include "dao/pg/schema/tables.h"
#include "dao/pg/core/usecheck.h"
#include "support/harness.h"

namespace {

// The user id that every check looks for. Tables start empty in each test, so only rows a test
// plants can name it.
constexpr int32_t kUser = 4242;

class UseCheckTest : public ::testing::Test {
protected:
    // Creates one database for the whole suite and runs each registry table's create statement in
    // a single transaction. If any statement throws, nothing is committed and the suite fails
    // before any test runs.
    static void SetUpTestSuite() {
        // Kept behind a static pointer that is allocated here and freed in TearDownTestSuite,
        // after the database is dropped.
        db_ = new std::string(harness::CreateDatabase("org_usecheck"));
        pqxx::connection c(harness::ConnString(*db_));
        pqxx::work tx(c);
        for (const auto& t : pg::Tables()) tx.exec(t.CreateSQL);
        tx.commit();
    }
    static void TearDownTestSuite() {
        harness::DropDatabase(*db_);
        delete db_;
    }
    void SetUp() override {
        // Each test gets its own connection. Plant, Check and the batch helpers all go through it.
        conn_ = std::make_unique<pqxx::connection>(harness::ConnString(*db_));
        // Every test starts from empty tables.
        pqxx::work tx(*conn_);
        std::string names;
        // Joins the names as "a,b,c" so that one truncate empties every table together. "restart
        // identity" resets the sequences, so planted ids begin again from the first value in each
        // test.
        for (const auto& t : pg::Tables()) names += (names.empty() ? "" : ",") + t.TableName;
        tx.exec("truncate " + names + " restart identity");
        tx.commit();
    }

    // Inserts a row into `table` with the given column values; columns that
    // are not null without a default get a filler.
    int64_t Plant(const std::string& table, const std::map<std::string, std::string>& values) {
        // Finds the columns that are not nullable and have no default, because an insert without
        // them would fail. A column the caller gave keeps the caller's value. Each other column
        // gets "x" if its type contains "char" or is text, and "0" otherwise. For example,
        // "character varying" gets "x" and "integer" or "smallint" gets "0".
        pqxx::work tx(*conn_);
        std::map<std::string, std::string> all = values;
        auto required = tx.exec_params(
            "select column_name, data_type from information_schema.columns where table_schema = 'public' "
            "and table_name = $1 and is_nullable = 'NO' and column_default is null",
            table);
        for (const auto& r : required) {
            std::string col = r[0].as<std::string>();
            if (all.count(col)) continue;
            std::string type = r[1].as<std::string>();
            // The text check is by substring, so both "character varying" and "character" take the
            // "x" filler.
            all[col] = (type.find("char") != std::string::npos || type == "text") ? "x" : "0";
        }
        std::string cols, vals;
        // std::map iterates in key order, and both lists are built in the same pass, so column i
        // and value i always line up. Every value goes in as a quoted literal that PostgreSQL
        // casts to the column type.
        for (const auto& [k, v] : all) {
            cols += (cols.empty() ? "" : ",") + k;
            vals += (vals.empty() ? "" : ",") + tx.quote(v);
        }
        // "returning id" assumes the table has an id column. The first row's first field is the
        // new id.
        pqxx::result res = tx.exec("insert into " + table + "(" + cols + ") values(" + vals + ") returning id");
        tx.commit();
        return res[0][0].as<int64_t>();
    }

    // Calls the check on this test's connection. An internal error must come with a message, so an
    // empty err fails the test even when the status itself is expected.
    pub::ResStatus Check(int32_t id = kUser) {
        std::string err;
        auto st = pg::CheckUserUsed(*conn_, id, err);
        if (st == pub::StatusInternalError) EXPECT_FALSE(err.empty());
        return st;
    }

    static std::string* db_;
    std::unique_ptr<pqxx::connection> conn_;
};
std::string* UseCheckTest::db_ = nullptr;

TEST_F(UseCheckTest, NothingNamesTheUser) { EXPECT_EQ(Check(), pub::StatusOK); }

// Where a user is named, row by row in the check's order: a live row of the
// table whose column holds the user's id. A value row holds it as text, on
// an item of the person picker's type (510) or on a row naming such an item.
struct Reference {
    const char* table;
    const char* column;
    pub::ResStatus status;
    bool value;
};
// Row numbers in the trailing comments are 1-based positions in the check's order. The statuses do
// not follow that order: rows 24 to 27 answer 80053 down to 80050. For that reason each row
// carries its own status.
const std::vector<Reference> kUserReferences = {
        {"workorder_h", "createuserid", 80027, false},  // 1
        {"workorder_h", "modifyuserid", 80028, false},  // 2
        {"workorder_h", "confirmuserid", 80029, false},  // 3
        {"executedoc_h", "createuserid", 80030, false},  // 4
        {"executedoc_h", "modifyuserid", 80031, false},  // 5
        {"executedoc_h", "confirmuserid", 80032, false},  // 6
        {"disposedoc", "createuserid", 80033, false},  // 7
        {"disposedoc", "modifyuserid", 80034, false},  // 8
        {"disposedoc", "confirmuserid", 80035, false},  // 9
        {"documentclass", "createuserid", 80036, false},  // 10
        {"documentclass", "modifyuserid", 80037, false},  // 11
        {"document", "createuserid", 80038, false},  // 12
        {"document", "modifyuserid", 80039, false},  // 13
        {"traincourse", "createuserid", 80040, false},  // 14
        {"traincourse", "modifyuserid", 80041, false},  // 15
        {"trainrecord_h", "lecturer_id", 80042, false},  // 16
        {"trainrecord_b", "student_id", 80043, false},  // 17
        {"trainrecord_h", "createuserid", 80044, false},  // 18
        {"trainrecord_h", "modifyuserid", 80045, false},  // 19
        {"trainrecord_h", "confirmuserid", 80046, false},  // 20
        {"lpaquota_h", "createuserid", 80047, false},  // 21
        {"lpaquota_h", "modifyuserid", 80048, false},  // 22
        {"lpaquota_h", "confirmuserid", 80049, false},  // 23
        {"lpaissuedoc_b", "recipient_id", 80053, false},  // 24
        {"lpaissuedoc_h", "confirmuserid", 80052, false},  // 25
        {"lpaissuedoc_h", "modifyuserid", 80051, false},  // 26
        {"lpaissuedoc_h", "createuserid", 80050, false},  // 27
        {"operatingpost", "createuserid", 80056, false},  // 28
        {"operatingpost", "modifyuserid", 80057, false},  // 29
        {"sceneitemclass", "createuserid", 80058, false},  // 30
        {"sceneitemclass", "modifyuserid", 80059, false},  // 31
        {"sceneitem", "createuserid", 80060, false},  // 32
        {"sceneitem", "modifyuserid", 80061, false},  // 33
        {"userdefineclass", "createuserid", 80062, false},  // 34
        {"userdefineclass", "modifyuserid", 80063, false},  // 35
        {"userdefinedoc", "createuserid", 80064, false},  // 36
        {"userdefinedoc", "modifyuserid", 80065, false},  // 37
        {"exectiveitemclass", "createuserid", 80066, false},  // 38
        {"exectiveitemclass", "modifyuserid", 80067, false},  // 39
        {"exectiveitem", "createuserid", 80068, false},  // 40
        {"exectiveitem", "modifyuserid", 80069, false},  // 41
        {"risklevel", "createuserid", 80070, false},  // 42
        {"risklevel", "modifyuserid", 80071, false},  // 43
        {"laborprotection", "createuserid", 80072, false},  // 44
        {"laborprotection", "modifyuserid", 80073, false},  // 45
        {"exectivetemplate_h", "createuserid", 80074, false},  // 46
        {"exectivetemplate_h", "modifyuserid", 80075, false},  // 47
        {"sysrole", "createuserid", 80078, false},  // 48
        {"sysrole", "modifyuserid", 80079, false},  // 49
        {"sysuser", "createuserid", 80076, false},  // 50
        {"sysuser", "modifyuserid", 80077, false},  // 51
        {"department", "leader", 80008, false},  // 52
        {"department", "createuserid", 80054, false},  // 53
        {"department", "modifyuserid", 80055, false},  // 54
        {"sceneitem", "respperson_id", 80015, false},  // 55
        {"exectiveitem", "defaultvalue", 80002, true},  // 56
        {"exectiveitem", "errorvalue", 80003, true},  // 57
        {"exectivetemplate_b", "defaultvalue", 80004, true},  // 58
        {"exectivetemplate_b", "errorvalue", 80005, true},  // 59
        {"workorder_b", "ep_id", 80016, false},  // 60
        {"executedoc_h", "ep_id", 80017, false},  // 61
        {"executedoc_b", "hp_id", 80018, false},  // 62
        {"executedoc_b", "exectivevalue", 80012, true},  // 63
        {"executedoc_b", "errorvalue", 80013, true},  // 64
        {"disposedoc", "ep_id", 80022, false},  // 65
        {"disposedoc", "dp_id", 80023, false},  // 66
        {"executedoc_comment", "sendto_id", 80020, false},  // 67
        {"executedoc_comment", "createuserid", 80019, false},  // 68
        {"executedoc_review", "createuserid", 80021, false},  // 69
};

// Planting the references from the last row to the first: after each plant
// the check answers that row's status, so every row counts its reference
// and the rows run in their order.
TEST_F(UseCheckTest, EveryRowInOrder) {
    // The count must match, otherwise some check row would go untested or this table would list a
    // row the check lacks.
    ASSERT_EQ(pg::UserUseCheck().rows.size(), kUserReferences.size());
    const std::string uid = std::to_string(kUser);
    int64_t item510 = 0;  // a live person-picker item for the template and execute-doc rows
    // Runs k from the last index down to 0. "k-- > 0" tests before decrementing, so with 69 rows
    // the body sees 68 first and 0 last. Earlier plants are never removed. Each new plant
    // therefore sits earlier in the check's order than every row already there, and the check must
    // answer it.
    for (size_t k = kUserReferences.size(); k-- > 0;) {
        const auto& ref = kUserReferences[k];
        const std::string table = ref.table;
        if (!ref.value) {
            Plant(table, {{ref.column, uid}});
        } else if (table == "exectiveitem") {
            // An item's own value column only counts when the item is of the person picker's type.
            Plant(table, {{"resulttypeid", "510"}, {ref.column, uid}});
        } else {
            // Template and execute-doc value rows count only through eid_id pointing at a live 510
            // item. The item is created once and reused. Its defaultvalue is "1", not the user id,
            // so the item by itself never matches row 56.
            if (!item510) item510 = Plant("exectiveitem", {{"resulttypeid", "510"}, {"defaultvalue", "1"}});
            Plant(table, {{"eid_id", std::to_string(item510)}, {ref.column, uid}});
        }
        // The expected status is the row just planted, which shows that the earliest matching row
        // in order wins.
        EXPECT_EQ(Check(), ref.status) << "row " << k + 1 << ": " << ref.table << "." << ref.column;
    }
}

TEST_F(UseCheckTest, Cases) {
    const std::string uid = std::to_string(kUser);
    struct Case {
        const char* name;
        std::function<void()> plant;
        pub::ResStatus want;
    };
    // Each case runs on emptied tables. Where a case plants two references, the one earlier in the
    // check's order must answer. For example, workorder_h.createuserid (row 1) beats
    // department.leader (row 52).
    std::vector<Case> cases = {
        {"comment recipient", [&] { Plant("executedoc_comment", {{"sendto_id", uid}}); }, pub::StatusEDSendToUsed},
        {"comment author", [&] { Plant("executedoc_comment", {{"createuserid", uid}}); }, pub::StatusEDCommentUsed},
        {"reviewer", [&] { Plant("executedoc_review", {{"createuserid", uid}}); }, pub::StatusEDReviewUsed},
        {"work order creator and department leader",
         [&] {
             Plant("department", {{"leader", uid}});
             Plant("workorder_h", {{"createuserid", uid}});
         },
         pub::StatusWOCreateUsed},
        {"only deleted rows",
         [&] {
             Plant("workorder_h", {{"createuserid", uid}, {"dr", "1"}});
             Plant("department", {{"leader", uid}, {"dr", "1"}});
         },
         pub::StatusOK},
        {"default value of a live person item",
         [&] { Plant("exectiveitem", {{"resulttypeid", "510"}, {"defaultvalue", uid}}); }, pub::StatusEIDDefaultUsed},
        {"default value of a deleted person item",
         [&] { Plant("exectiveitem", {{"resulttypeid", "510"}, {"defaultvalue", uid}, {"dr", "1"}}); }, pub::StatusOK},
        {"the id as a department item's value",
         [&] { Plant("exectiveitem", {{"resulttypeid", "520"}, {"defaultvalue", uid}}); }, pub::StatusOK},
        {"template row of a deleted person item",
         [&] {
             auto item = Plant("exectiveitem", {{"resulttypeid", "510"}, {"dr", "1"}});
             Plant("exectivetemplate_b", {{"eid_id", std::to_string(item)}, {"defaultvalue", uid}});
         },
         pub::StatusOK},
        {"roles only", [&] { Plant("sysuserrole", {{"user_id", uid}, {"role_id", "1"}}); }, pub::StatusOK},
    };
    for (const auto& c : cases) {
        // Calling SetUp again truncates the tables and replaces the connection, so one case's rows
        // never reach the next case.
        SetUp();
        c.plant();
        EXPECT_EQ(Check(), c.want) << c.name;
    }
}

TEST_F(UseCheckTest, FailingQueryAnswersInternalError) {
    {
        pqxx::work tx(*conn_);
        // Renaming the table makes the check's query on it fail, and the status must then be
        // internal error.
        tx.exec("alter table executedoc_review rename to executedoc_review_gone");
        tx.commit();
    }
    EXPECT_EQ(Check(), pub::StatusInternalError);
    pqxx::work tx(*conn_);
    // Restores the name because the database is shared by every test in the suite. EXPECT is
    // non-fatal, so this line runs even when the status differs.
    tx.exec("alter table executedoc_review_gone rename to executedoc_review");
    tx.commit();
}

// ---- batch delete -----------------------------------------------------------

pg::BatchDelete DeptBatch() {
    // Soft-deletes departments. The update sets dr=1 only for a live row whose ts still equals the
    // posted stamp. The strings are the messages for each failure point.
    pg::BatchDelete plan;
    plan.check = [](pqxx::connection_base& conn, int32_t id, std::string& err) {
        // Static, so the check definition is built once, on the first call, and shared by later
        // calls.
        static const pg::UseCheck children{"test_dept", "Department.CheckIsUsed ",
                                           {{"存在下级部门",
                                             "select count(id) as usednum from department where fatherid=$1 and dr=0",
                                             pub::StatusDeptLowLevelExist}}};
        return pg::RunUseCheck(conn, children, id, err);
    };
    plan.stmtName = "test_dept_delete";
    plan.updateSql =
        "update department set dr=1,modify_time=now(),modifyuserid=$1,ts=current_timestamp where id=$2 and dr=0 and "
        "ts=$3";
    plan.beginFailed = "DeleteDepts db.begin failed";
    plan.prepareFailed = "Department.DelDept Delete prepare failed";
    plan.execFailed = "DeleteDepts stmt.exec failed";
    plan.otherEdit = "DeleteDepts other edit";
    return plan;
}

class BatchTest : public UseCheckTest {
protected:
    // Plants a department under `father` and returns its id with the stamp read back, so a batch
    // built from it matches the row exactly.
    pg::BatchItem Dept(int32_t father = 0) {
        auto id = static_cast<int32_t>(Plant("department", {{"deptcode", "d"}, {"fatherid", std::to_string(father)}}));
        return Item(id);
    }
    pg::BatchItem Item(int32_t id) {
        pqxx::nontransaction tx(*conn_);
        pg::BatchItem it;
        it.id = id;
        // Read as codec::Timestamp so the value passed for ts=$3 compares equal to the stored
        // stamp.
        it.ts = tx.exec_params1("select ts from department where id=$1", id)[0].as<codec::Timestamp>();
        return it;
    }
    // Counts departments not soft-deleted (dr=0).
    int Live() { return pqxx::nontransaction(*conn_).exec1("select count(*) from department where dr=0")[0].as<int>(); }
    // Deletes as user 7, which AllOrNone checks in modifyuserid. afterCommit records each id it is
    // called with.
    pub::ResStatus Delete(const std::vector<pg::BatchItem>& items, std::vector<int32_t>* dropped = nullptr) {
        auto plan = DeptBatch();
        plan.afterCommit = [&](int32_t id) {
            if (dropped) dropped->push_back(id);
        };
        std::string err;
        return pg::DeleteBatch(*conn_, plan, items, 7, err);
    }
};

TEST_F(BatchTest, AllOrNone) {
    auto a = Dept(), b = Dept(), c = Dept();
    std::vector<int32_t> dropped;
    EXPECT_EQ(Delete({a, b, c}, &dropped), pub::StatusOK);
    EXPECT_EQ(Live(), 0);
    // afterCommit is called for each item, in posted order.
    EXPECT_EQ(dropped, (std::vector<int32_t>{a.id, b.id, c.id}));
    auto row = pqxx::nontransaction(*conn_).exec_params1("select modifyuserid from department where id=$1", a.id);
    EXPECT_EQ(row[0].as<int>(), 7);
}

TEST_F(BatchTest, StaleStampInThirdKeepsTheFirstTwo) {
    auto a = Dept(), b = Dept(), c = Dept();
    // A one-microsecond shift is enough to fail the ts match. The first two would succeed alone,
    // yet all three stay live and afterCommit is never called, so the whole batch is undone.
    c.ts.unixMicro -= 1;
    std::vector<int32_t> dropped;
    EXPECT_EQ(Delete({a, b, c}, &dropped), pub::StatusOtherEdit);
    EXPECT_EQ(Live(), 3);
    EXPECT_TRUE(dropped.empty());
}

TEST_F(BatchTest, ParentWithChildRefusedInEitherOrder) {
    auto parent = Dept();
    auto child = Dept(parent.id);
    // Both orders must be refused. Deleting the child earlier in the same batch does not let the
    // parent through.
    EXPECT_EQ(Delete({parent, child}), pub::StatusDeptLowLevelExist);
    EXPECT_EQ(Delete({child, parent}), pub::StatusDeptLowLevelExist);
    EXPECT_EQ(Live(), 2);
}

// The first refusal in posted order answers, whether it is a stamp or a check.
TEST_F(BatchTest, FirstRefusalInOrderWins) {
    // The unnamed third department is the child that makes `parent` refused, and `stale` carries a
    // stamp one microsecond off. Swapping the two decides which refusal answers.
    auto stale = Dept(), parent = Dept();
    Dept(parent.id);
    stale.ts.unixMicro += 1;
    EXPECT_EQ(Delete({stale, parent}), pub::StatusOtherEdit);
    EXPECT_EQ(Delete({parent, stale}), pub::StatusDeptLowLevelExist);
}

TEST_F(BatchTest, EmptyBatch) {
    Dept();
    // An empty batch answers OK and leaves the existing department live.
    EXPECT_EQ(Delete({}), pub::StatusOK);
    EXPECT_EQ(Live(), 1);
}

}  // namespace
