/*
 * Keeps one process-wide Ground that a gtest global environment starts before the first test and
 * stops after the last, plus helpers that query its database and log.
 */
#include "suite.h"

#include "logs.h"
#include "users_fixture.h"

namespace fixture {

namespace {

SiteLinks InsertSiteLinks() {
    // Each insert returns its new id as text; stoi throws if the query answers an empty text.
    auto id = [](const std::string& sql) { return std::stoi(Q(sql)); };
    SiteLinks l;
    l.dept = id("insert into department(deptcode, deptname) values('S1', 'site') returning id");
    l.si = id("insert into sceneitem(code, name, class_id) values('SI1', 'pump', 10000) returning id");
    l.eit = id("insert into exectivetemplate_h(templatecode, templatename, allowaddrow) values('T1', 'round', 1) "
               "returning id");
    l.eid = id("insert into exectiveitem(itemcode, itemname, class_id, resulttypeid) "
               "values('I1', 'pressure', 10000, 301) returning id");
    // The lowest id already in risklevel, read rather than inserted.
    l.rl = id("select min(id) from risklevel");
    return l;
}

class GroundEnv : public ::testing::Environment {
public:
    explicit GroundEnv(Shape shape) : shape_(std::move(shape)) {}
    void SetUp() override {
        Ground& g = TheGround();
        // Start answers an empty text on success; a failing ASSERT ends SetUp before anyone signs
        // in.
        ASSERT_EQ(g.svc.Start(shape_.db,
                              [this](setting::AppConfig& c) {
                                  if (shape_.site) c.PqConfig->MaxOpenConns = 2;
                                  if (shape_.tweak) shape_.tweak(c);
                              }),
                  "");
        g.admin = LoginAdmin(g.svc);
        ASSERT_FALSE(g.admin.token.empty());
        if (!shape_.other.empty()) {
            g.otherId = InsertUser(g.svc, shape_.other, kOtherPassword);
            g.other = LoginAs(g.svc, shape_.other, kOtherPassword);
            ASSERT_FALSE(g.other.token.empty());
        }
        // The site records go in after sign-in, and more runs last, so it can rely on both.
        if (shape_.site) g.links = InsertSiteLinks();
        if (shape_.more) shape_.more();
    }
    void TearDown() override { TheGround().svc.Stop(); }

private:
    Shape shape_;
};

}  // namespace

Ground& TheGround() {
    // A function-local static created on first use, so the header's inline references bind to it
    // whatever order static initialization takes.
    static Ground g;
    return g;
}

::testing::Environment* OnGround(Shape shape) {
    // gtest takes ownership of the environment and runs its SetUp before the first test.
    return ::testing::AddGlobalTestEnvironment(new GroundEnv(std::move(shape)));
}

std::string Q(const std::string& sql) { return harness::Query(TheGround().svc.DbName(), sql); }

std::vector<int32_t> Ids(const std::string& sql) { return harness::QueryIds(TheGround().svc.DbName(), sql); }

std::string Str(int64_t n) { return std::to_string(n); }

int Logged(const std::string& msg) { return harness::Logged(TheGround().svc, msg); }

}  // namespace fixture
