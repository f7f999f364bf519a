#pragma once
// The ground an API suite stands on: the one service of the test binary,
// started before the first test on a database of its own and stopped after
// the last, the administrator signed in and, for suites of records that two
// people handle, a second user; and the helpers that read that database and
// that log.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace fixture {

// The password of the second user a suite signs in.
inline constexpr const char* kOtherPassword = "Other#1234";
// The preset administrator's id.
inline constexpr int32_t kAdmin = 10000;

// The archive records that site documents (execute docs, disposal docs)
// name, written straight into the database.
struct SiteLinks {
    int32_t dept = 0;  // department "site"
    int32_t si = 0;    // scene item SI1 "pump"
    int32_t eit = 0;   // template T1 "round" (rows may be added)
    int32_t eid = 0;   // executive item I1 "pressure"
    int32_t rl = 0;    // the first seeded risk level
};

// What a suite needs started.
struct Shape {
    std::string db;     // prefix of the database's name
    std::string other;  // code of a second user to sign in ("": none)
    // The records site documents name (SiteLinks), on two pooled
    // connections: every chained write holds one at a time.
    bool site = false;
    std::function<void(setting::AppConfig&)> tweak;  // changes to the configuration before start-up
    std::function<void()> more;                      // further set-up once signed in
};

// The test binary's service and who is signed in to it.
struct Ground {
    harness::Service svc;
    harness::Client admin;
    harness::Client other;
    int32_t otherId = 0;
    SiteLinks links;
};
Ground& TheGround();
// Its parts under the names the suites use.
inline harness::Service& svc = TheGround().svc;
inline harness::Client& admin = TheGround().admin;
inline harness::Client& other = TheGround().other;
inline const int32_t& otherId = TheGround().otherId;
inline const SiteLinks& links = TheGround().links;

// Registers the environment that starts the ground as `shape` says before
// the first test and stops it after the last.
::testing::Environment* OnGround(Shape shape);

// The first column of the first row of a query on the ground's database
// ("" when there is none).
std::string Q(const std::string& sql);
// The first column of every row of a query selecting one integer, ascending.
std::vector<int32_t> Ids(const std::string& sql);
std::string Str(int64_t n);
// How many lines of the ground's log carry exactly this message.
int Logged(const std::string& msg);

// The names a suite's tests use unqualified: `using namespace fixture::names;`.
namespace names {
using fixture::admin;
using fixture::Ids;
using fixture::kAdmin;
using fixture::links;
using fixture::Logged;
using fixture::other;
using fixture::otherId;
using fixture::Q;
using fixture::Str;
using fixture::svc;
}  // namespace names

}  // namespace fixture
