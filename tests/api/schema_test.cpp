// The table registry against the schema that PostgreSQL reports: every
// creation statement runs on an empty database of its own, and the columns,
// types and defaults must match tests/api/data/schema_1_2_0.tsv exactly.
// The older layouts built for the upgrade tests are checked against the same
// file: the upgrade statements bring them to the current schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <pqxx/pqxx>
#include <set>
#include <sstream>

#include "dao/pg/schema/tables.h"
#include "support/harness.h"
#include "support/legacy_schema.h"

namespace {

namespace fs = std::filesystem;

// One column as one line of the expected file: table, name, type and default, separated by tabs,
// with an empty default where the column has none.
struct Column {
    std::string table, name, type, dflt;
    std::string Line() const { return table + "\t" + name + "\t" + type + "\t" + dflt; }
};

fs::path SourceDir() {
    // QV_SOURCE_DIR wins when it is set and non-empty; otherwise three parent_path steps climb
    // from this file's path in __FILE__, under tests/api, to the source root.
    if (const char* d = std::getenv("QV_SOURCE_DIR"); d && *d) return d;
    return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

std::vector<Column> ExpectedSchema() {
    fs::path path = SourceDir() / "tests/api/data/schema_1_2_0.tsv";
    std::ifstream in(path);
    // Not fatal: an unreadable file yields an empty list, which then fails the size comparison.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::vector<Column> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
        // getline drops a trailing empty field, so "t\tc\tint\t" splits into three parts and gets
        // its empty default back here.
        if (f.size() == 3) f.push_back("");  // no default: the line ends with the tab
        EXPECT_EQ(f.size(), 4u) << "bad line: " << line;
        // Lines of any other length are reported above and left out.
        if (f.size() == 4) out.push_back({f[0], f[1], f[2], f[3]});
    }
    return out;
}

// Columns of the public schema, tables in the order given, columns by position.
std::vector<Column> ActualSchema(pqxx::connection& c, const std::vector<std::string>& tables) {
    pqxx::nontransaction tx(c);
    std::vector<Column> out;
    for (const auto& t : tables) {
        // Length-limited types gain their limit, so "character varying" with 20 becomes "character
        // varying(20)", and a missing default becomes an empty string, matching the file's form.
        auto r = tx.exec_params(
            "select column_name, "
            "  case when character_maximum_length is not null "
            "       then data_type || '(' || character_maximum_length || ')' else data_type end, "
            "  coalesce(column_default, '') "
            "from information_schema.columns where table_schema = 'public' and table_name = $1 "
            "order by ordinal_position",
            t);
        // Columns follow the given table order, then ordinal position, so the expected file must
        // list tables in registry order.
        for (const auto& row : r) out.push_back({t, row[0].c_str(), row[1].c_str(), row[2].c_str()});
    }
    return out;
}

std::vector<std::string> PublicTables(pqxx::connection& c) {
    pqxx::nontransaction tx(c);
    std::vector<std::string> out;
    // Sorted by name, for counts and set comparisons.
    for (const auto& row : tx.exec("select tablename from pg_tables where schemaname = 'public' order by tablename"))
        out.push_back(row[0].c_str());
    return out;
}

// Line-by-line comparison that names the first lines that differ.
void ExpectSameLines(const std::vector<Column>& want, const std::vector<Column>& got, const std::string& what) {
    std::ostringstream diff;
    int shown = 0;
    // Runs to the longer list, so extra or missing lines show as "(none)".
    size_t n = std::max(want.size(), got.size());
    // Collects at most 15 differing lines to keep the failure message short.
    for (size_t i = 0; i < n && shown < 15; ++i) {
        std::string w = i < want.size() ? want[i].Line() : "(none)";
        std::string g = i < got.size() ? got[i].Line() : "(none)";
        if (w != g) {
            diff << "  line " << i + 1 << "\n    want: " << w << "\n    got:  " << g << "\n";
            ++shown;
        }
    }
    EXPECT_EQ(want.size(), got.size()) << what;
    EXPECT_EQ(shown, 0) << what << ":\n" << diff.str();
}

std::vector<std::string> Names(const std::vector<pg::Table>& tables) {
    std::vector<std::string> out;
    for (const auto& t : tables) out.push_back(t.TableName);
    return out;
}

class SchemaTest : public ::testing::Test {
protected:
    // Each test gets a fresh database, since each one creates the full set of tables.
    void SetUp() override { db_ = harness::CreateDatabase("qv_schema"); }
    void TearDown() override { harness::DropDatabase(db_); }

    // Runs each statement on its own, as the creation step does.
    void RunAll(pqxx::connection& c, const std::vector<pg::Table>& tables) {
        // Each statement runs in its own nontransaction; FAIL() returns from RunAll, so the first
        // failing statement leaves every later table uncreated.
        for (const auto& t : tables) {
            try {
                pqxx::nontransaction tx(c);
                tx.exec(t.CreateSQL);
            } catch (const std::exception& e) {
                FAIL() << "create " << t.TableName << ": " << e.what();
            }
        }
    }

    std::string db_;
};

TEST(TableRegistry, EntriesInOrderWithCaptionsAndVersions) {
    struct Entry {
        const char* name;
        const char* caption;
        const char* version;
    };
    // The registry's exact order, with the caption and release of each table.
    const std::vector<Entry> want = {
        {"sysinfo", "系统信息表", "1.0.0"},
        {"sysrole", "角色表", "1.0.0"},
        {"sysuser", "用户表", "1.0.0"},
        {"sysloginfault", "登录认证失败记录", "1.0.0"},
        {"sysmenu", "系统菜单表", "1.0.0"},
        {"sysuserrole", "用户角色对照表", "1.0.0"},
        {"sysrolemenu", "角色权限表", "1.0.0"},
        {"filelist", "文件记录表", "1.0.0"},
        {"department", "部门档案表", "1.0.0"},
        {"operatingpost", "岗位档案表", "1.2.0"},
        {"sceneitemclass", "现场档案类别表", "1.0.0"},
        {"sceneitem", "现场档案表", "1.0.0"},
        {"sceneitemoption", "现场档案选项表", "1.0.0"},
        {"userdefineclass", "自定义档案类别表", "1.0.0"},
        {"userdefinedoc", "自定义档案", "1.0.0"},
        {"exectiveitemclass", "执行项目类别表", "1.0.0"},
        {"exectiveitem", "执行项目表", "1.0.0"},
        {"exectivetemplate_h", "执行模板档案表头表", "1.0.0"},
        {"exectivetemplate_b", "执行模板档案表体表", "1.0.0"},
        {"serialno", "单据流水号表", "1.0.0"},
        {"workorder_h", "指令单表头表", "1.0.0"},
        {"workorder_b", "指令单表体表", "1.0.0"},
        {"executedoc_h", "执行单表头表", "1.0.0"},
        {"executedoc_b", "执行单表体表", "1.0.0"},
        {"executedoc_file", "执行单附件表", "1.0.0"},
        {"executedoc_comment", "执行单批注表", "1.0.0"},
        {"executedoc_review", "执行单审阅记录表", "1.0.0"},
        {"disposedoc", "问题处理单表", "1.0.0"},
        {"disposedoc_file", "问题处理单附件表", "1.0.0"},
        {"landingpage", "首页内容定义表", "1.1.0"},
        {"risklevel", "风险等级表", "1.1.0"},
        {"documentclass", "文档类别表", "1.2.0"},
        {"document", "文档表", "1.2.0"},
        {"document_file", "文档文件表", "1.2.0"},
        {"traincourse", "培训课程表", "1.2.0"},
        {"traincourse_file", "培训课程附件表", "1.2.0"},
        {"trainrecord_h", "培训记录表头表", "1.2.0"},
        {"trainrecord_b", "培训记录表体表", "1.2.0"},
        {"trainrecord_file", "培训记录附件表", "1.2.0"},
        {"laborprotection", "劳保用品档案表", "1.2.0"},
        {"lpaquota_h", "劳保用品定额主表", "1.2.0"},
        {"lpaquota_b", "劳保用品定额子表", "1.2.0"},
        {"lpaissuedoc_h", "劳保用品发放单表头表", "1.2.0"},
        {"lpaissuedoc_b", "劳保用品发放单表体表", "1.2.0"},
        {"lpaissuedoc_file", "劳保用品发放单文件表", "1.2.0"},
    };
    const auto& got = pg::Tables();
    // Checked first so the loop below never indexes past the registry.
    ASSERT_EQ(got.size(), 45u);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("position " + std::to_string(i + 1));
        EXPECT_EQ(got[i].TableName, want[i].name);
        EXPECT_EQ(got[i].Description, want[i].caption);
        EXPECT_EQ(got[i].Version, want[i].version);
        // Only the two tables of 1.1.0 are created "if not exists"; every
        // other statement fails on an existing table.
        bool ifNotExists = got[i].TableName == "landingpage" || got[i].TableName == "risklevel";
        std::string head = std::string(ifNotExists ? "create table if not exists " : "create table ") + want[i].name + " (";
        // rfind(head, 0) == 0 means CreateSQL begins with head.
        EXPECT_EQ(got[i].CreateSQL.rfind(head, 0), 0u) << got[i].CreateSQL.substr(0, 60);
    }
}

TEST_F(SchemaTest, StatementsBuildTheExpectedColumns) {
    pqxx::connection c(harness::ConnString(db_));
    RunAll(c, pg::Tables());
    // ActualSchema follows the registry's order, so the comparison against the file is by
    // position.
    ExpectSameLines(ExpectedSchema(), ActualSchema(c, Names(pg::Tables())), "schema after the 45 statements");

    // Nothing else was created.
    auto tables = PublicTables(c);
    // No statement creates a second table.
    EXPECT_EQ(tables.size(), 45u);

    // A second run: the plain statements refuse the existing tables, the two
    // "if not exists" statements pass without a change.
    for (const auto& t : pg::Tables()) {
        bool passed = true;
        try {
            pqxx::nontransaction tx(c);
            tx.exec(t.CreateSQL);
        } catch (const pqxx::sql_error&) {
            passed = false;
        }
        // Only those two statements may pass the second time.
        EXPECT_EQ(passed, t.TableName == "landingpage" || t.TableName == "risklevel") << t.TableName;
    }
}

TEST_F(SchemaTest, PrimaryKeysAndRequiredColumns) {
    pqxx::connection c(harness::ConnString(db_));
    // Creates everything again, then reads keys, other constraints and non-null columns from
    // information_schema.
    RunAll(c, pg::Tables());

    pqxx::nontransaction tx(c);
    // string_agg in key order gives, for example, "autoid,id" for a two-column key.
    std::map<std::string, std::string> keys;  // table -> key columns in key order
    for (const auto& row : tx.exec(
             "select tc.table_name, string_agg(k.column_name, ',' order by k.ordinal_position) "
             "from information_schema.table_constraints tc "
             "join information_schema.key_column_usage k on k.constraint_name = tc.constraint_name "
             "  and k.table_schema = tc.table_schema and k.table_name = tc.table_name "
             "where tc.table_schema = 'public' and tc.constraint_type = 'PRIMARY KEY' group by tc.table_name"))
        keys[row[0].c_str()] = row[1].c_str();
    std::set<std::string> otherConstraints;
    for (const auto& row : tx.exec(
             "select table_name || ' ' || constraint_type from information_schema.table_constraints "
             "where table_schema = 'public' and constraint_type in ('UNIQUE', 'FOREIGN KEY')"))
        otherConstraints.insert(row[0].c_str());
    // The schema must have no unique or foreign-key constraints. The message, and with it begin(),
    // is evaluated only when the check fails, so the empty set is never dereferenced.
    EXPECT_TRUE(otherConstraints.empty()) << *otherConstraints.begin();

    for (const auto& t : pg::Tables()) {
        std::string want = "id";
        // sysinfo and landingpage have no primary key, and sysmenu's is autoid then id; every
        // other table keys on id.
        if (t.TableName == "sysinfo" || t.TableName == "landingpage") want = "";
        if (t.TableName == "sysmenu") want = "autoid,id";
        EXPECT_EQ(keys.count(t.TableName) ? keys[t.TableName] : "", want) << t.TableName;
    }

    // Columns outside the keys that refuse null.
    std::set<std::string> required;
    // Non-null columns that are not part of a primary key must be exactly these six.
    for (const auto& row : tx.exec(
             "select c.table_name || '.' || c.column_name from information_schema.columns c "
             "where c.table_schema = 'public' and c.is_nullable = 'NO' and not exists ("
             "  select 1 from information_schema.key_column_usage k join information_schema.table_constraints tc "
             "    on tc.constraint_name = k.constraint_name and tc.table_name = k.table_name "
             "  where tc.constraint_type = 'PRIMARY KEY' and k.table_name = c.table_name "
             "    and k.column_name = c.column_name)"))
        required.insert(row[0].c_str());
    std::set<std::string> want = {"sysrole.rolename",     "sysuser.usercode",      "sysuser.username",
                                  "sysuser.password",     "serialno.datestring",   "serialno.vouchertype"};
    EXPECT_EQ(required, want);
}

// The expected old layout: the current file without what later releases added.
std::vector<Column> ExpectedLegacy(const std::string& version) {
    std::set<std::string> tables;
    // Versions compare as strings, which orders "1.0.0" < "1.1.0" < "1.2.0" correctly because
    // every part is one digit.
    for (const auto& t : pg::Tables())
        if (t.Version <= version) tables.insert(t.TableName);
    // The sysuser columns isoperator and op_id arrive with kTo120, so neither old layout has them;
    // 1.0.0 also lacks the risklevel_id columns that kTo110 adds.
    std::set<std::string> added = {"sysuser.isoperator", "sysuser.op_id"};
    if (version == "1.0.0")
        added.insert({"exectiveitem.risklevel_id", "exectivetemplate_b.risklevel_id", "executedoc_b.risklevel_id",
                      "disposedoc.risklevel_id"});
    std::set<std::string> narrowed;
    if (version == "1.0.0")
        narrowed = {"exectiveitem.description", "exectivetemplate_h.description", "exectivetemplate_b.description",
                    "executedoc_b.eiddescription"};
    std::vector<Column> out;
    for (auto col : ExpectedSchema()) {
        std::string key = col.table + "." + col.name;
        if (!tables.count(col.table) || added.count(key)) continue;
        if (narrowed.count(key)) {
            EXPECT_EQ(col.type, "character varying(2048)") << key;
            col.type = "character varying(256)";
        }
        out.push_back(col);
    }
    return out;
}

// The upgrade statements of each step, run on the old layout: afterwards the
// columns must be those of the current schema (added columns come last, so
// the comparison is per table and column, not by position).
const std::vector<std::string> kTo110 = {
    "alter table exectiveitem alter column description type varchar(2048)",
    "alter table exectivetemplate_h alter column description type varchar(2048)",
    "alter table exectivetemplate_b alter column description type varchar(2048)",
    "alter table executedoc_b alter column eiddescription type varchar(2048)",
    "alter table exectiveitem add column if not exists risklevel_id int default 0",
    "alter table exectivetemplate_b add column if not exists risklevel_id int default 0",
    "alter table executedoc_b add column  if not exists risklevel_id int default 0",
    "alter table disposedoc add column if not exists risklevel_id int default 0",
};
// Both old layouts need these two sysuser columns, with their defaults.
const std::vector<std::string> kTo120 = {
    "alter table sysuser add column if not exists isoperator smallint default 1",
    "alter table sysuser add column if not exists op_id int default 0",
};

// A set of lines ignores order, for comparing after alters that append columns.
std::set<std::string> AsSet(const std::vector<Column>& cols) {
    std::set<std::string> out;
    for (const auto& c : cols) out.insert(c.Line());
    return out;
}

// Reuses SchemaTest's fresh database, once for each release string given below.
class LegacySchemaTest : public SchemaTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LegacySchemaTest, OldLayoutUpgradesToTheCurrentSchema) {
    const std::string version = GetParam();
    pqxx::connection c(harness::ConnString(db_));
    {
        pqxx::nontransaction tx(c);
        // The legacy script holds several statements and runs in a single exec.
        tx.exec(legacy::SchemaSQL(version));  // the script form runs in one go
    }
    auto old = legacy::Tables(version);
    // 45 tables less the 15 of 1.2.0 leave 30 for 1.1.0, and less the 2 of 1.1.0 leave 28 for
    // 1.0.0.
    ASSERT_EQ(old.size(), version == "1.0.0" ? 28u : 30u);
    auto oldNames = Names(old);
    {
        auto present = PublicTables(c);
        std::set<std::string> want(oldNames.begin(), oldNames.end());
        // The script creates exactly the tables that the legacy registry names.
        EXPECT_EQ(std::set<std::string>(present.begin(), present.end()), want);
    }
    // No alter has run yet, so column positions still match and the positional comparison applies.
    ExpectSameLines(ExpectedLegacy(version), ActualSchema(c, oldNames), "layout of " + version);

    // The upgrade steps: create the tables of the newer versions, then alter.
    auto step = [&](const std::string& target, const std::vector<std::string>& alters) {
        pqxx::nontransaction tx(c);
        // Each step first creates the tables first released in target, then runs its alters.
        for (const auto& t : pg::Tables())
            if (t.Version == target) tx.exec(t.CreateSQL);
        for (const auto& s : alters) tx.exec(s);
    };
    // 1.0.0 passes through 1.1.0 before both reach 1.2.0.
    if (version == "1.0.0") step("1.1.0", kTo110);
    step("1.2.0", kTo120);

    auto want = ExpectedSchema();
    auto got = ActualSchema(c, Names(pg::Tables()));
    // Compared as sets because added columns land at the end of their tables.
    auto wantSet = AsSet(want), gotSet = AsSet(got);
    std::vector<std::string> missing, extra;
    for (const auto& l : wantSet)
        if (!gotSet.count(l)) missing.push_back(l);
    for (const auto& l : gotSet)
        if (!wantSet.count(l)) extra.push_back(l);
    // front() is evaluated only on failure, when the list is non-empty.
    EXPECT_TRUE(missing.empty()) << "first missing after upgrade: " << missing.front();
    EXPECT_TRUE(extra.empty()) << "first unexpected after upgrade: " << extra.front();
}

// Gives the two instantiations readable names.
INSTANTIATE_TEST_SUITE_P(Releases, LegacySchemaTest, ::testing::Values("1.0.0", "1.1.0"),
                         [](const auto& info) { return std::string(info.param) == "1.0.0" ? "From100" : "From110"; });

TEST(LegacySchema, UnknownVersionIsRefused) {
    // Only the two old releases have a layout; the current one and an empty string throw
    // invalid_argument.
    EXPECT_THROW(legacy::Tables("1.2.0"), std::invalid_argument);
    EXPECT_THROW(legacy::Tables(""), std::invalid_argument);
}

}  // namespace
