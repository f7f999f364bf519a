// The rules of the class trees, run against every tree: a parent is 0 or a
// stored class, never the class itself nor one of its descendants, a class
// with a live child stays, and neither stored loops nor concurrent edits
// make a request hang or leave a loop behind. Then what each tree does
// differently.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/suite.h"

namespace {

namespace json = boost::json;
using namespace fixture::names;

const auto* const kEnv = fixture::OnGround({.db = "qv_tree"});

struct Tree {
    std::string name;  // the route group
    std::string table;
    int64_t self, circle, child;  // parent is the class itself, a descendant; a live child blocks the delete
    std::string deleteOther;      // the information line of a stale delete
    std::vector<int> otherTypes;  // picker types whose values do not name these classes
};

const std::vector<Tree>& Trees() {
    static const std::vector<Tree> all = {
        {"eic", "exectiveitemclass", 10901, 10902, 10903, "ExectiveItemClass.Delete Other User Edit", {525, 530}},
        {"sic", "sceneitemclass", 10501, 10502, 10503, "SceneItemClass.Delete Other User Edit", {540, 530}},
        {"dc", "documentclass", 11702, 10902, 11701, "DocumentClass.Delete Other User Edit", {540, 525}},
    };
    return all;
}

class TreeRules : public ::testing::TestWithParam<std::string> {
protected:
    const Tree& T() const {
        for (const auto& t : Trees())
            if (t.name == GetParam()) return t;
        throw std::runtime_error("no tree " + GetParam());
    }
    harness::Reply Post(const std::string& route, const json::value& body = json::object()) const {
        return admin.Post("/api/v1/" + T().name + "/" + route, body);
    }
    std::string Col(int32_t id, const std::string& column) const {
        return Q("select " + column + " from " + T().table + " where id=" + Str(id));
    }
    int32_t Father(int32_t id) const { return std::stoi(Col(id, "fatherid")); }
    bool Live(int32_t id) const { return Col(id, "dr") == "0"; }
    // The class as a client posts it back: its stored name, the stamp it read.
    json::object Rec(int32_t id, int32_t father) const {
        return json::object{{"id", id},
                            {"name", Col(id, "classname")},
                            {"fatherid", json::object{{"id", father}}},
                            {"ts", Col(id, "to_json(ts)#>>'{}'")}};
    }
    json::object RecAsStored(int32_t id) const { return Rec(id, Father(id)); }
    // A new class under `father`; names are unique per test and tree.
    int32_t Add(const std::string& name, int32_t father = 0) const {
        auto r = Post("add", json::object{{"name", T().name + "_" + name}, {"fatherid", json::object{{"id", father}}}});
        EXPECT_EQ(r.status(), 0) << r.body;
        return r.status() == 0 ? static_cast<int32_t>(r.data().at("id").as_int64()) : 0;
    }
    std::string Count() const { return Q("select count(*) from " + T().table); }
};

TEST_P(TreeRules, ParentIsNeitherTheClassItselfNorADescendant) {
    const auto& t = T();
    const int32_t a = Add("pa"), b = Add("pb", a), c = Add("pc", b), other = Add("pother");
    // Itself, on edit and on add (nothing stored either way).
    EXPECT_EQ(Post("edit", Rec(a, a)).status(), t.self);
    const std::string rows = Count();
    auto self = json::object{{"id", other}, {"name", t.name + "_pself"}, {"fatherid", json::object{{"id", other}}}};
    EXPECT_EQ(Post("add", self).status(), t.self);
    EXPECT_EQ(Count(), rows);
    // A child or a grandchild.
    EXPECT_EQ(Post("edit", Rec(a, b)).status(), t.circle);
    EXPECT_EQ(Post("edit", Rec(a, c)).status(), t.circle);
    EXPECT_EQ(Father(a), 0);
    // The rules answer before the name check and the stamp.
    auto dup = Rec(a, c);
    dup["name"] = Col(other, "classname");
    dup["ts"] = "2001-01-01T00:00:00Z";
    EXPECT_EQ(Post("edit", dup).status(), t.circle);
    // Another branch, its own parent, and the top level pass.
    ASSERT_EQ(Post("edit", Rec(a, other)).status(), 0);
    EXPECT_EQ(Father(a), other);
    EXPECT_EQ(Post("edit", Rec(b, a)).status(), 0);
    EXPECT_EQ(Post("edit", Rec(a, 0)).status(), 0);
    EXPECT_EQ(Father(a), 0);
    // A deleted descendant does not count, nor do live classes below it.
    ASSERT_EQ(Post("delete", RecAsStored(c)).status(), 0);
    const int32_t below = Add("pbelow", c);
    EXPECT_EQ(Post("edit", Rec(b, below)).status(), 0);
    EXPECT_EQ(Father(b), below);
}

TEST_P(TreeRules, ParentMustNameAStoredClass) {
    const auto& t = T();
    const int32_t a = Add("ua");
    const std::string rows = Count();
    // Unknown ids, and the id the next class would take, are refused.
    const int32_t next = std::stoi(Q("select last_value + 1 from " + t.table + "_id_seq"));
    for (int32_t father : {999999, next}) {
        auto r = Post("add", json::object{{"name", t.name + "_unew"}, {"fatherid", json::object{{"id", father}}}});
        EXPECT_EQ(r.status(), 90903) << father;
        EXPECT_EQ(Post("edit", Rec(a, father)).status(), 90903) << father;
    }
    EXPECT_EQ(Count(), rows);
    EXPECT_EQ(Father(a), 0);
    EXPECT_EQ(Q("select count(*) from " + t.table + " where fatherid=id"), "0");
    // A deleted class is stored, and the full list shows it as the parent.
    const int32_t gone = Add("ugone");
    ASSERT_EQ(Post("delete", RecAsStored(gone)).status(), 0);
    const int32_t under = Add("uunder", gone);
    ASSERT_EQ(Post("edit", Rec(a, gone)).status(), 0);
    auto list = Post("list");
    ASSERT_EQ(list.status(), 0) << list.body;
    int shown = 0;
    for (const auto& v : list.data().as_array()) {
        const auto id = v.at("id").as_int64();
        if (id != a && id != under) continue;
        ++shown;
        EXPECT_EQ(v.at("fatherid").at("id").as_int64(), gone);
        EXPECT_EQ(v.at("fatherid").at("dr").as_int64(), 1);
    }
    EXPECT_EQ(shown, 2);
}

TEST_P(TreeRules, AStoredLoopAnswersAtOnce) {
    const auto& t = T();
    const int32_t x = Add("lx"), y = Add("ly", x), z = Add("lz"), w = Add("lw");
    Q("update " + t.table + " set fatherid=" + Str(y) + " where id=" + Str(x));  // x <-> y
    // Answered at all: a walk that went round the loop would leave the
    // request unanswered (and the next writes waiting on its lock), so the
    // test ends on the first.
    ASSERT_EQ(Post("edit", Rec(x, z)).status(), t.circle);
    EXPECT_EQ(Post("edit", Rec(y, x)).status(), t.circle);
    // Classes outside the loop, the lists and the sync are unaffected.
    EXPECT_EQ(Post("edit", Rec(w, x)).status(), 0);
    EXPECT_EQ(Post("list").status(), 0);
    EXPECT_EQ(Post("simplist").status(), 0);
    EXPECT_EQ(Post("simpcache").status(), 0);
    // Moving a class of the loop to the top level mends it.
    ASSERT_EQ(Post("edit", Rec(x, 0)).status(), 0);
    EXPECT_EQ(Post("edit", Rec(x, z)).status(), 0);
}

TEST_P(TreeRules, ALiveChildBlocksTheDelete) {
    const auto& t = T();
    const int32_t p = Add("dp"), c = Add("dc", p);
    EXPECT_EQ(Post("delete", RecAsStored(p)).status(), t.child);
    // A batch of the parent and its child, in either order: nothing is deleted.
    EXPECT_EQ(Post("deletes", json::array{RecAsStored(p), RecAsStored(c)}).status(), t.child);
    EXPECT_EQ(Post("deletes", json::array{RecAsStored(c), RecAsStored(p)}).status(), t.child);
    EXPECT_TRUE(Live(p) && Live(c));
    // Once the child is gone the parent goes too.
    ASSERT_EQ(Post("delete", RecAsStored(c)).status(), 0);
    EXPECT_EQ(Post("delete", RecAsStored(p)).status(), 0);
    EXPECT_FALSE(Live(p));
}

// Two clients move two classes under each other at the same moment, many
// times over: one of each pair may win, never both.
TEST_P(TreeRules, ConcurrentEditsNeverCloseALoop) {
    const auto& t = T();
    constexpr int kPairs = 12;
    for (int i = 0; i < kPairs; ++i) {
        const int32_t a = Add("ca" + Str(i)), b = Add("cb" + Str(i));
        const auto ra = Rec(a, b), rb = Rec(b, a);
        std::atomic<int> ready{0};
        auto edit = [&](const json::object& body, int64_t& st) {
            harness::Client c = admin;
            ++ready;
            while (ready < 2) std::this_thread::yield();
            st = c.Post("/api/v1/" + t.name + "/edit", body).status();
        };
        int64_t sa = -1, sb = -1;
        std::thread ta(edit, std::cref(ra), std::ref(sa)), tb(edit, std::cref(rb), std::ref(sb));
        ta.join();
        tb.join();
        EXPECT_FALSE(Father(a) == b && Father(b) == a) << "pair " << i;
        EXPECT_TRUE((sa == 0) != (sb == 0)) << sa << " " << sb;
        EXPECT_TRUE(sa == t.circle || sb == t.circle) << sa << " " << sb;
    }
}

TEST_P(TreeRules, AParentWithNoRowFailsOnlyTheFullList) {
    const auto& t = T();
    const int32_t orphan = Add("orphan");
    Q("update " + t.table + " set fatherid=888888 where id=" + Str(orphan));
    auto list = Post("list");
    EXPECT_EQ(list.status(), 90902);
    EXPECT_TRUE(list.data().is_array());  // the classes read before it
    EXPECT_EQ(Post("simplist").status(), 0);
    EXPECT_EQ(Post("simpcache").status(), 0);
    // Moving it to the top level mends the list.
    ASSERT_EQ(Post("edit", Rec(orphan, 0)).status(), 0);
    EXPECT_EQ(Post("list").status(), 0);
}

TEST_P(TreeRules, StaleDeleteIsLoggedAndOtherPickersDoNotCount) {
    const auto& t = T();
    const int32_t k = Add("stale");
    auto stale = RecAsStored(k);
    stale["ts"] = "2001-01-01T00:00:00Z";
    const int before = Logged(t.deleteOther);
    EXPECT_EQ(Post("delete", stale).status(), 10001);
    EXPECT_EQ(Logged(t.deleteOther), before + 1);
    // Values of other picker types that happen to hold the class's id.
    for (int type : t.otherTypes)
        Q("insert into exectiveitem(resulttypeid, defaultvalue, errorvalue) values(" + Str(type) + ", '" + Str(k) +
          "', '" + Str(k) + "')");
    EXPECT_EQ(Post("delete", RecAsStored(k)).status(), 0);
    Q("update exectiveitem set dr=1 where dr=0");  // ids of other trees may share the number
}

TEST_P(TreeRules, TheSeededClass) {
    const auto& t = T();
    EXPECT_EQ(Q("select classname || '/' || description || '/' || createuserid || '/' || fatherid from " + t.table +
                " where id=10000"),
              "默认分类/系统预置/10000/0");
    // New classes take ids past it; it is an ordinary class otherwise.
    const int32_t under = Add("seedchild", 10000);
    EXPECT_GT(under, 10000);
    EXPECT_EQ(Post("delete", RecAsStored(10000)).status(), t.child);
    ASSERT_EQ(Post("delete", RecAsStored(under)).status(), 0);
    EXPECT_EQ(Post("delete", RecAsStored(10000)).status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeRules, ::testing::Values("eic", "sic", "dc"),
                         [](const auto& info) { return info.param; });

}  // namespace
