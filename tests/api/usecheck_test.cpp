// The use check of users and the batch delete, straight on a database that
// holds every table of the registry.
#include <gtest/gtest.h>

#include <pqxx/pqxx>
#include <regex>

#include "dao/pg/rowreader.h"
#include "dao/pg/tables.h"
#include "dao/pg/usecheck.h"
#include "support/harness.h"

namespace {

constexpr int32_t kUser = 4242;

class UseCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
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
        conn_ = std::make_unique<pqxx::connection>(harness::ConnString(*db_));
        // Every test starts from empty tables.
        pqxx::work tx(*conn_);
        std::string names;
        for (const auto& t : pg::Tables()) names += (names.empty() ? "" : ",") + t.TableName;
        tx.exec("truncate " + names + " restart identity");
        tx.commit();
    }

    // Inserts a row into `table` with the given column values; columns that
    // are not null without a default get a filler.
    int64_t Plant(const std::string& table, const std::map<std::string, std::string>& values) {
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
            all[col] = (type.find("char") != std::string::npos || type == "text") ? "x" : "0";
        }
        std::string cols, vals;
        for (const auto& [k, v] : all) {
            cols += (cols.empty() ? "" : ",") + k;
            vals += (vals.empty() ? "" : ",") + tx.quote(v);
        }
        pqxx::result res = tx.exec("insert into " + table + "(" + cols + ") values(" + vals + ") returning id");
        tx.commit();
        return res[0][0].as<int64_t>();
    }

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

// Parses the table and column of a plain row ("... from T where dr = 0 and C =$1").
bool PlainRow(const std::string& sql, std::string& table, std::string& column) {
    static const std::regex re(R"(^select count\(id\) from (\w+) where dr = 0 and (\w+) =\$1$)");
    std::smatch m;
    if (!std::regex_match(sql, m, re)) return false;
    table = m[1];
    column = m[2];
    return true;
}

TEST_F(UseCheckTest, NothingNamesTheUser) { EXPECT_EQ(Check(), pub::StatusOK); }

// Planting the references from the last row to the first: after each plant
// the check answers that row's status, so every row counts its reference and
// the rows run in their order.
TEST_F(UseCheckTest, EveryRowInOrder) {
    const auto& rows = pg::UserUseCheck().rows;
    ASSERT_EQ(rows.size(), 69u);
    const std::string uid = std::to_string(kUser);
    int64_t item510 = 0;  // a live person-picker item for the value rows
    for (size_t k = rows.size(); k-- > 0;) {
        const auto& row = rows[k];
        std::string table, column;
        if (PlainRow(row.SqlStr, table, column)) {
            Plant(table, {{column, uid}});
        } else if (row.SqlStr.rfind("select count(id) from exectiveitem ", 0) == 0) {
            const char* col = row.SqlStr.find("defaultvalue") != std::string::npos ? "defaultvalue" : "errorvalue";
            Plant("exectiveitem", {{"resulttypeid", "510"}, {col, uid}});
        } else {
            if (!item510) item510 = Plant("exectiveitem", {{"resulttypeid", "510"}, {"defaultvalue", "1"}});
            std::string tbl = row.SqlStr.find("from exectivetemplate_b") != std::string::npos ? "exectivetemplate_b"
                                                                                             : "executedoc_b";
            std::string col = row.SqlStr.find("and defaultvalue") != std::string::npos    ? "defaultvalue"
                              : row.SqlStr.find("and exectivevalue") != std::string::npos ? "exectivevalue"
                                                                                          : "errorvalue";
            Plant(tbl, {{"eid_id", std::to_string(item510)}, {col, uid}});
        }
        EXPECT_EQ(Check(), row.UsedReturnCode) << "row " << k + 1 << ": " << row.Description;
    }
}

TEST_F(UseCheckTest, Cases) {
    const std::string uid = std::to_string(kUser);
    struct Case {
        const char* name;
        std::function<void()> plant;
        pub::ResStatus want;
    };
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
        SetUp();
        c.plant();
        EXPECT_EQ(Check(), c.want) << c.name;
    }
}

TEST_F(UseCheckTest, FailingQueryAnswersInternalError) {
    {
        pqxx::work tx(*conn_);
        tx.exec("alter table executedoc_review rename to executedoc_review_gone");
        tx.commit();
    }
    EXPECT_EQ(Check(), pub::StatusInternalError);
    pqxx::work tx(*conn_);
    tx.exec("alter table executedoc_review_gone rename to executedoc_review");
    tx.commit();
}

// ---- batch delete -----------------------------------------------------------

pg::BatchDelete DeptBatch() {
    pg::BatchDelete plan;
    plan.check = [](pqxx::connection_base& conn, int32_t id, std::string& err) {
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
    pg::BatchItem Dept(int32_t father = 0) {
        auto id = static_cast<int32_t>(Plant("department", {{"deptcode", "d"}, {"fatherid", std::to_string(father)}}));
        return Item(id);
    }
    pg::BatchItem Item(int32_t id) {
        pqxx::nontransaction tx(*conn_);
        pg::BatchItem it;
        it.id = id;
        it.ts = tx.exec_params1("select ts from department where id=$1", id)[0].as<codec::Timestamp>();
        return it;
    }
    int Live() { return pqxx::nontransaction(*conn_).exec1("select count(*) from department where dr=0")[0].as<int>(); }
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
    EXPECT_EQ(dropped, (std::vector<int32_t>{a.id, b.id, c.id}));
    auto row = pqxx::nontransaction(*conn_).exec_params1("select modifyuserid from department where id=$1", a.id);
    EXPECT_EQ(row[0].as<int>(), 7);
}

TEST_F(BatchTest, StaleStampInThirdKeepsTheFirstTwo) {
    auto a = Dept(), b = Dept(), c = Dept();
    c.ts.unixMicro -= 1;
    std::vector<int32_t> dropped;
    EXPECT_EQ(Delete({a, b, c}, &dropped), pub::StatusOtherEdit);
    EXPECT_EQ(Live(), 3);
    EXPECT_TRUE(dropped.empty());
}

TEST_F(BatchTest, ParentWithChildRefusedInEitherOrder) {
    auto parent = Dept();
    auto child = Dept(parent.id);
    EXPECT_EQ(Delete({parent, child}), pub::StatusDeptLowLevelExist);
    EXPECT_EQ(Delete({child, parent}), pub::StatusDeptLowLevelExist);
    EXPECT_EQ(Live(), 2);
}

// The first refusal in posted order answers, whether it is a stamp or a check.
TEST_F(BatchTest, FirstRefusalInOrderWins) {
    auto stale = Dept(), parent = Dept();
    Dept(parent.id);
    stale.ts.unixMicro += 1;
    EXPECT_EQ(Delete({stale, parent}), pub::StatusOtherEdit);
    EXPECT_EQ(Delete({parent, stale}), pub::StatusDeptLowLevelExist);
}

TEST_F(BatchTest, EmptyBatch) {
    Dept();
    EXPECT_EQ(Delete({}), pub::StatusOK);
    EXPECT_EQ(Live(), 1);
}

}  // namespace
