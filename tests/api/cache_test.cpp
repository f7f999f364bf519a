// The cache facade against both back ends: Redis (the test server, in a
// database number of this test's own) and the in-process cache.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "support/harness.h"
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dao/cache/cache.h"
#include "dao/localCache/localCache.h"
#include "dao/redis/redis.h"
#include "logger/logger.h"
#include "pub/doctype.h"
#include "setting/setting.h"

namespace {

using namespace std::chrono_literals;

// Only this test binary uses this Redis database, so it may flush it.
constexpr int64_t kTestDb = 13;

// Where the test Redis server listens. error is non-empty when that cannot be learned, and Redis
// tests assert it is empty before going on.
struct Services {
    std::string redisHost;
    int64_t redisPort = 0;
    std::string error;
};

// The lambda runs once, on the first call, and every later call returns the same result. A missing
// variable, an unreadable file or missing keys are reported through error rather than by failing a
// test here.
const Services& Env() {
    static const Services s = [] {
        Services out;
        const char* path = std::getenv("QV_SERVICES_ENV");
        if (!path || !*path) {
            out.error = "QV_SERVICES_ENV is not set (run through scripts/test)";
            return out;
        }
        std::ifstream in(path);
        if (!in) {
            out.error = std::string("cannot read ") + path;
            return out;
        }
        std::map<std::string, std::string> kv;
        // Lines without '=' are skipped. Only the first '=' splits, so "A=b=c" gives key A the
        // value "b=c". A later duplicate key overwrites an earlier one.
        for (std::string line; std::getline(in, line);) {
            auto eq = line.find('=');
            if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
        }
        out.redisHost = kv["REDIS_HOST"];
        out.redisPort = std::atoll(kv["REDIS_PORT"].c_str());
        // atoll gives 0 for an empty or non-numeric port, so a malformed port is reported as
        // missing.
        if (out.redisHost.empty() || out.redisPort == 0) out.error = "REDIS_HOST/REDIS_PORT missing in services.env";
        return out;
    }();
    return s;
}

// The log file of this test binary; each check reads what was written after
// its mark.
class LogFile : public ::testing::Environment {
public:
    // One log file per process id in the temp directory. The debug level makes every message reach
    // it, so checks can also see lines at lower levels.
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() / ("qv-cache-test-" + std::to_string(::getpid()) + ".log");
        setting::LogConfig cfg;
        cfg.Level = "debug";
        cfg.Filename = path_.string();
        ASSERT_EQ(logger::Init(cfg, "test"), "");
    }
    // The logger is shut down before its file is removed.
    void TearDown() override {
        logger::Shutdown();
        std::filesystem::remove(path_);
    }
    // The mark is the file size in bytes, used later as a read offset. When the size cannot be
    // read, for example before the file exists, it is 0, so the later read starts from the
    // beginning.
    static size_t Mark() {
        std::error_code ec;
        auto n = std::filesystem::file_size(path_, ec);
        return ec ? 0 : static_cast<size_t>(n);
    }
    // Flushes first so that lines still buffered in the logger reach the file. It then seeks to
    // the byte offset taken by Mark, which works because the log only grows by appending.
    static std::vector<std::string> LinesSince(size_t mark) {
        logger::Flush();
        std::ifstream in(path_);
        in.seekg(static_cast<std::streamoff>(mark));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    static inline std::filesystem::path path_;
};

::testing::Environment* const kLogEnv = ::testing::AddGlobalTestEnvironment(new LogFile);

// A log line's "M" equals `msg` exactly.
bool HasMessage(const std::string& line, const std::string& msg) {
    // The closing quote makes the match exact: msg "redis ping" would not match a line whose
    // message is "redis ping failed".
    return line.find("\"M\":\"" + msg + "\"") != std::string::npos;
}

// One plain connection to a Redis server, for looking behind the facade.
class Direct {
public:
    // If the connection fails, Ok is false and no command is sent. AUTH comes before SELECT
    // because a server that requires a password refuses other commands until authenticated. The
    // replies to both are not checked.
    Direct(const std::string& host, int64_t port, int64_t db, const std::string& password = "") {
        c_ = redisConnect(host.c_str(), static_cast<int>(port));
        if (!c_ || c_->err) return;
        if (!password.empty()) Cmd({"AUTH", password});
        Cmd({"SELECT", std::to_string(db)});
    }
    ~Direct() {
        if (c_) redisFree(c_);
    }
    bool Ok() const { return c_ && !c_->err; }

    // The reply as text: strings and status as is, integers in decimal,
    // nil as "(nil)", errors prefixed with "ERR:".
    std::string Cmd(const std::vector<std::string>& args) {
        // The argv form with explicit lengths sends each argument as one whole value, even when it
        // holds spaces, CR LF or NUL bytes.
        std::vector<const char*> argv;
        std::vector<size_t> argl;
        for (const auto& a : args) {
            argv.push_back(a.data());
            argl.push_back(a.size());
        }
        auto* r = static_cast<redisReply*>(redisCommandArgv(c_, static_cast<int>(args.size()), argv.data(), argl.data()));
        // A null reply means the connection itself failed, so the context's error text is returned
        // instead.
        if (!r) return "ERR:" + std::string(c_->errstr);
        std::string out;
        switch (r->type) {
            case REDIS_REPLY_STRING:
            case REDIS_REPLY_STATUS: out.assign(r->str, r->len); break;
            case REDIS_REPLY_INTEGER: out = std::to_string(r->integer); break;
            case REDIS_REPLY_NIL: out = "(nil)"; break;
            case REDIS_REPLY_ERROR: out = "ERR:" + std::string(r->str, r->len); break;
            // Arrays and any other reply types are not converted.
            default: out = "(other)";
        }
        // The reply is freed only after its text has been copied out.
        freeReplyObject(r);
        return out;
    }

private:
    redisContext* c_ = nullptr;
};

// A loopback port with nothing listening on it.
int ClosedPort() { return harness::FreeLoopbackPort(); }

// A clock the test moves by hand.
struct ManualClock {
    // The shared_ptr keeps the counter alive inside the function handed to localCache after this
    // ManualClock copy is gone. Later Advance calls on any copy move the time that function
    // reports. Time starts at the clock's epoch.
    std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(0);
    localCache::NowFn Fn() const {
        auto p = ns;
        return [p] { return localCache::Clock::time_point(std::chrono::nanoseconds(p->load())); };
    }
    // The atomic add lets another thread reading the clock see each advance whole.
    void Advance(std::chrono::nanoseconds d) const { ns->fetch_add(d.count()); }
};

enum class Backend { Redis, Local };

// PrintTo gives gtest messages the back end's name, and BackendName makes each instantiated test
// name end in Redis or Local.
void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::Redis ? "Redis" : "Local"); }

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Redis ? "Redis" : "Local";
}

// Replaces the whole shared Redis section with a fresh one, always pointing at the test database.
// The default pool size of 4 is the bound ConcurrentUseKeepsValuesWhole checks.
void UseRedisSection(bool enabled, const std::string& host, int64_t port, int64_t poolSize = 4,
                     const std::string& password = "") {
    auto r = std::make_shared<setting::RedisConfig>();
    r->Enabled = enabled;
    r->Host = host;
    r->Port = port;
    r->Db = kTestDb;
    r->Password = password;
    r->PoolSize = poolSize;
    setting::Conf.RedisConfig = r;
}

class CacheTest : public ::testing::TestWithParam<Backend> {
protected:
    bool IsRedis() const { return GetParam() == Backend::Redis; }

    // For Redis, the test database is flushed so each test starts empty, and the shown connection
    // must succeed first. The argument to cache::Init picks the back end, whatever the section's
    // Enabled says.
    void SetUp() override {
        if (IsRedis()) {
            ASSERT_EQ(Env().error, "");
            direct_ = std::make_unique<Direct>(Env().redisHost, Env().redisPort, kTestDb);
            ASSERT_TRUE(direct_->Ok());
            ASSERT_EQ(direct_->Cmd({"FLUSHDB"}), "OK");
            UseRedisSection(true, Env().redisHost, Env().redisPort);
        } else {
            // Whatever the section says, a disabled Redis is never contacted.
            UseRedisSection(false, "127.0.0.1", ClosedPort());
        }
        ASSERT_EQ(cache::Init(IsRedis()), "");
    }

    // Closing after every test lets the next SetUp initialise again from a fresh section.
    void TearDown() override { cache::Close(); }

    // Replaces the in-process instance with one on a hand-moved clock.
    ManualClock UseManualClock() {
        ManualClock clock;
        EXPECT_EQ(localCache::Init(std::chrono::seconds(cache::kLifeSeconds), clock.Fn()), "");
        return clock;
    }

    std::unique_ptr<Direct> direct_;
};

// Keys are the kind's name, a colon and the id in signed decimal. The cases cover negative, zero
// and both extreme ids, and one id stored under two kinds.
TEST_P(CacheTest, RecordAndRawKeysRoundTrip) {
    struct Case {
        pub::DocType kind;
        int32_t id;
        std::string key;  // the key the entry must be found under
        std::string value;
    };
    const std::vector<Case> cases = {
        {pub::DocFile, 17, "file:17", R"({"id":17})"},
        {pub::DocPerson, 5, "person:5", R"({"id":5,"name":"p"})"},
        {pub::DocFile, 5, "file:5", R"({"id":5,"name":"f"})"},  // same id, other kind
        {pub::DocSimpDept, -7, "simpdept:-7", R"({"id":-7})"},
        {pub::DocOP, 0, "op:0", "{}"},
        {pub::DocEID, INT32_MAX, "eid:2147483647", "max"},
        {pub::DocSimpDC, INT32_MIN, "simpdc:-2147483648", "min"},
    };
    // Every entry is written before any is read, so a write under one kind that clobbered another
    // kind's key would show up on the later reads.
    for (const auto& c : cases) ASSERT_EQ(cache::Set(c.kind, c.id, c.value), "") << c.key;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        int32_t exist = -1;
        std::string v;
        ASSERT_EQ(cache::Get(c.kind, c.id, exist, v), "");
        EXPECT_EQ(exist, 1);
        EXPECT_EQ(v, c.value);
        // The record key is the plain "kind:id" text.
        ASSERT_EQ(cache::GetOther(c.key, exist, v), "");
        EXPECT_EQ(exist, 1);
        EXPECT_EQ(v, c.value);
        // Reading straight from the server confirms the key name the facade used, not just that it
        // reads its own writes.
        if (IsRedis()) EXPECT_EQ(direct_->Cmd({"GET", c.key}), c.value);
    }

    // Deleting one kind leaves the same id of another kind alone.
    ASSERT_EQ(cache::Del(pub::DocPerson, 5), "");
    int32_t exist = -1;
    // v starts non-empty to show that a miss clears it.
    std::string v = "stale";
    ASSERT_EQ(cache::Get(pub::DocPerson, 5, exist, v), "");
    EXPECT_EQ(exist, 0);
    EXPECT_EQ(v, "");
    ASSERT_EQ(cache::Get(pub::DocFile, 5, exist, v), "");
    EXPECT_EQ(exist, 1);

    // Raw keys are used exactly as given.
    for (std::string key : {"tavrelweb:10000", "tavrelmob:10000", "ipblack:192.0.2.7", "ipblack:2001:db8::1"}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(cache::SetOther(key, "{\"k\":\"" + key + "\"}"), "");
        ASSERT_EQ(cache::GetOther(key, exist, v), "");
        EXPECT_EQ(exist, 1);
        EXPECT_EQ(v, "{\"k\":\"" + key + "\"}");
        if (IsRedis()) EXPECT_EQ(direct_->Cmd({"EXISTS", key}), "1");
        ASSERT_EQ(cache::DelOther(key), "");
        ASSERT_EQ(cache::GetOther(key, exist, v), "");
        EXPECT_EQ(exist, 0);
    }
}

// A miss returns no error, sets exist to 0, clears v and writes no log line, with either back end.
TEST_P(CacheTest, MissingKeyIsNotFoundWithoutErrorOrLog) {
    size_t mark = LogFile::Mark();
    int32_t exist = -1;
    std::string v = "left over";
    EXPECT_EQ(cache::Get(pub::DocPerson, 424242, exist, v), "");
    EXPECT_EQ(exist, 0);
    EXPECT_EQ(v, "");
    v = "left over";
    EXPECT_EQ(cache::GetOther("tavrelweb:424242", exist, v), "");
    EXPECT_EQ(exist, 0);
    EXPECT_EQ(v, "");
    EXPECT_TRUE(LogFile::LinesSince(mark).empty());
}

// The back ends differ on deleting a missing key. Redis returns no error and logs nothing. The
// in-process cache returns "Entry not found" and logs one ERROR line per call, naming the key.
// Both calls log through localCache.DelOther.
TEST_P(CacheTest, DeleteOfMissingKeyPerBackend) {
    size_t mark = LogFile::Mark();
    std::string err = cache::Del(pub::DocPerson, 424242);
    std::string errOther = cache::DelOther("tavrelmob:424242");
    auto lines = LogFile::LinesSince(mark);
    if (IsRedis()) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(errOther, "");
        EXPECT_TRUE(lines.empty());
    } else {
        EXPECT_EQ(err, "Entry not found");
        EXPECT_EQ(errOther, "Entry not found");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(HasMessage(lines[0], "person:424242 Del localCache.DelOther failed: ")) << lines[0];
        EXPECT_TRUE(HasMessage(lines[1], "tavrelmob:424242 Del localCache.DelOther failed: ")) << lines[1];
        for (const auto& l : lines) {
            EXPECT_NE(l.find("\"L\":\"ERROR\""), std::string::npos) << l;
            EXPECT_NE(l.find("\"error\":\"Entry not found\""), std::string::npos) << l;
        }
    }

    // Reading first and deleting only what is there (how record copies are
    // dropped) stays quiet with both back ends.
    mark = LogFile::Mark();
    int32_t exist = 0;
    std::string v;
    ASSERT_EQ(cache::Get(pub::DocFile, 31337, exist, v), "");
    // Deleting only after a hit never reaches the in-process error path, so nothing is logged.
    if (exist > 0) cache::Del(pub::DocFile, 31337);
    EXPECT_TRUE(LogFile::LinesSince(mark).empty());
}

// The values hold embedded NULs, an empty string, printf-style % sequences, CR LF and a 1 MiB byte
// pattern.
TEST_P(CacheTest, BinaryValuesComeBackByteForByte) {
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) & 0xff);
    const std::vector<std::string> values = {
        std::string("a\0b", 3), std::string("\0", 1), "\xff\xfe\r\n\x01 %s %b $", "", big,
    };
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(cache::Set(pub::DocDocument, static_cast<int32_t>(i), values[i]), "");
        int32_t exist = 0;
        std::string v;
        ASSERT_EQ(cache::Get(pub::DocDocument, static_cast<int32_t>(i), exist, v), "");
        EXPECT_EQ(exist, 1);
        // Size is checked apart from content, and the content is compared through EXPECT_TRUE so
        // that a mismatch on the 1 MiB value does not print it.
        EXPECT_EQ(v.size(), values[i].size());
        EXPECT_TRUE(v == values[i]);
    }
    // A key with bytes that a text protocol would split on.
    std::string key("ipblack:a b\r\n\0c", 16);
    // The explicit length in the key's constructor keeps the bytes after its embedded NUL, so the
    // whole key must survive as one argument.
    ASSERT_EQ(cache::SetOther(key, "x"), "");
    int32_t exist = 0;
    std::string v;
    ASSERT_EQ(cache::GetOther(key, exist, v), "");
    EXPECT_EQ(exist, 1);
    EXPECT_EQ(v, "x");
}

TEST_P(CacheTest, OverwriteReplacesValueAndRestartsLife) {
    int32_t exist = 0;
    std::string v;
    if (IsRedis()) {
        // The Redis life is two hours. A TTL of 7199 to 7200 seconds allows for the second
        // boundary between the write and the check.
        ASSERT_EQ(cache::Set(pub::DocSI, 1, "first"), "");
        int64_t ttl = std::atoll(direct_->Cmd({"TTL", "si:1"}).c_str());
        EXPECT_GE(ttl, 7199);
        EXPECT_LE(ttl, 7200);
        // Age the entry, then write it again: the two hours start over.
        ASSERT_EQ(direct_->Cmd({"EXPIRE", "si:1", "100"}), "1");
        ASSERT_EQ(cache::Set(pub::DocSI, 1, "second"), "");
        ttl = std::atoll(direct_->Cmd({"TTL", "si:1"}).c_str());
        EXPECT_GE(ttl, 7199);
        EXPECT_LE(ttl, 7200);
        ASSERT_EQ(cache::SetOther("tavrelweb:1", "s"), "");
        ttl = std::atoll(direct_->Cmd({"TTL", "tavrelweb:1"}).c_str());
        EXPECT_GE(ttl, 7199);
        EXPECT_LE(ttl, 7200);
    } else {
        // In process: the first write is at 0 and the second at 1h. At 2.5h the entry is still
        // there, so its life runs from the second write. At 3h, exactly two hours after that
        // write, it is gone, so an entry expires when its age reaches its life.
        ManualClock clock = UseManualClock();
        ASSERT_EQ(cache::Set(pub::DocSI, 1, "first"), "");
        clock.Advance(1h);
        ASSERT_EQ(cache::Set(pub::DocSI, 1, "second"), "");
        clock.Advance(90min);  // 2.5 hours after the first write
        ASSERT_EQ(cache::Get(pub::DocSI, 1, exist, v), "");
        EXPECT_EQ(exist, 1);
        clock.Advance(30min);  // exactly 2 hours after the second write
        ASSERT_EQ(cache::Get(pub::DocSI, 1, exist, v), "");
        EXPECT_EQ(exist, 0);
        return;
    }
    ASSERT_EQ(cache::Get(pub::DocSI, 1, exist, v), "");
    EXPECT_EQ(exist, 1);
    EXPECT_EQ(v, "second");
}

// Reads must not push expiry back. For Redis, the TTL after three reads is still at most the 50
// seconds set by hand.
TEST_P(CacheTest, ReadingDoesNotExtendLife) {
    int32_t exist = 0;
    std::string v;
    if (IsRedis()) {
        ASSERT_EQ(cache::Set(pub::DocTC, 9, "t"), "");
        ASSERT_EQ(direct_->Cmd({"EXPIRE", "tc:9", "50"}), "1");
        for (int i = 0; i < 3; ++i) ASSERT_EQ(cache::Get(pub::DocTC, 9, exist, v), "");
        EXPECT_EQ(exist, 1);
        EXPECT_LE(std::atoll(direct_->Cmd({"TTL", "tc:9"}).c_str()), 50);
        // Once Redis lets it expire, it is a plain miss.
        ASSERT_EQ(direct_->Cmd({"PEXPIRE", "tc:9", "1"}), "1");
        const auto gone = std::chrono::steady_clock::now() + 60s;
        while (direct_->Cmd({"PTTL", "tc:9"}) != "-2" && std::chrono::steady_clock::now() < gone)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(cache::Get(pub::DocTC, 9, exist, v), "");
        EXPECT_EQ(exist, 0);
        return;
    }
    // In process: the read at 2h-1s hits. A second later, two hours after the write, the entry
    // misses even though it was read one second before.
    ManualClock clock = UseManualClock();
    ASSERT_EQ(cache::Set(pub::DocTC, 9, "t"), "");
    ASSERT_EQ(cache::SetOther("ipblack:198.51.100.1", "lock"), "");
    clock.Advance(2h - 1s);
    ASSERT_EQ(cache::Get(pub::DocTC, 9, exist, v), "");
    EXPECT_EQ(exist, 1);
    clock.Advance(1s);
    ASSERT_EQ(cache::Get(pub::DocTC, 9, exist, v), "");
    EXPECT_EQ(exist, 0);
    EXPECT_EQ(v, "");

    // The once-a-second sweep removes expired entries nobody reads again.
    EXPECT_GE(localCache::Len(), 1u);
    // Bounded for a hang only: the sweep runs every second.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (localCache::Len() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(localCache::Len(), 0u);
    ASSERT_EQ(cache::GetOther("ipblack:198.51.100.1", exist, v), "");
    EXPECT_EQ(exist, 0);
}

TEST_P(CacheTest, ManyRecordsInOneReadKeepTheirOrder) {
    // More ids than one Redis round trip takes, with gaps, a repeat, and an
    // entry of the same id under another kind.
    std::vector<int32_t> ids;
    // Ids 1 to 1200 are followed by a repeat of 7 and an id never written. Every third id is left
    // unset, and file:3 exists so that person 3 must still miss.
    for (int32_t id = 1; id <= 1200; ++id) ids.push_back(id);
    ids.push_back(7);
    ids.push_back(999999);
    for (int32_t id = 1; id <= 1200; ++id)
        if (id % 3 != 0) ASSERT_EQ(cache::Set(pub::DocPerson, id, "{\"id\":" + std::to_string(id) + "}"), "");
    ASSERT_EQ(cache::Set(pub::DocFile, 3, "file"), "");

    std::vector<std::optional<std::string>> values;
    auto readMany = [&values](const std::vector<int32_t>& keys) {
        values.clear();
        // The callback gets the key's index and a pointer to its value, or null on a miss. The
        // value is copied at once into an optional.
        std::string err = cache::ReadMany(pub::DocPerson, keys, [&](size_t i, const std::string_view* v) {
            EXPECT_EQ(i, values.size());  // every key once, in order
            values.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
        });
        EXPECT_EQ(values.size(), keys.size());
        return err;
    };
    ASSERT_EQ(readMany(ids), "");
    ASSERT_EQ(values.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        if (ids[i] % 3 == 0 || ids[i] > 1200) {
            EXPECT_FALSE(values[i].has_value());
        } else {
            ASSERT_TRUE(values[i].has_value());
            EXPECT_EQ(*values[i], "{\"id\":" + std::to_string(ids[i]) + "}");
        }
    }
    // An empty id list returns no error and calls the callback zero times.
    ASSERT_EQ(readMany({}), "");
    EXPECT_TRUE(values.empty());

    if (IsRedis()) return;
    // In process, an entry past its life is a miss here as for a single read.
    ManualClock clock = UseManualClock();
    ASSERT_EQ(cache::Set(pub::DocPerson, 1, "old"), "");
    clock.Advance(1h);
    ASSERT_EQ(cache::Set(pub::DocPerson, 2, "new"), "");
    clock.Advance(1h);
    ASSERT_EQ(readMany({1, 2}), "");
    EXPECT_EQ(values, (std::vector<std::optional<std::string>>{std::nullopt, std::string("new")}));
}

// Sixteen threads write and read the same eight shared ids (r % 8). Each thread also uses one key
// of its own, which only it writes.
TEST_P(CacheTest, ConcurrentUseKeepsValuesWhole) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 300;
    constexpr int kShared = 8;
    std::atomic<int> failures{0};
    std::vector<std::string> firstFailure(kThreads);
    // Keeps a thread's first failure message; each thread writes only its own slot. The counter
    // gathers failures from all threads.
    auto fail = [&](int t, const std::string& what) {
        if (failures.fetch_add(1) == 0 || firstFailure[t].empty()) firstFailure[t] = what;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each writer's value is one byte repeated around a NUL, so a torn
            // or mixed value shows as bytes that differ.
            std::string mine(2000, static_cast<char>('A' + t));
            mine[1000] = '\0';
            for (int r = 0; r < kRounds; ++r) {
                int32_t exist = 0;
                std::string v;
                int32_t shared = r % kShared;
                if (auto e = cache::Set(pub::DocLP, shared, mine); !e.empty()) fail(t, "set shared: " + e);
                if (auto e = cache::Get(pub::DocLP, shared, exist, v); !e.empty()) fail(t, "get shared: " + e);
                if (exist != 1 || v.size() != mine.size() || v[1000] != '\0' ||
                    v.find_first_not_of(v[0], 1001) != std::string::npos || v.find_first_not_of(v[0]) != 1000) {
                    fail(t, "shared value torn");
                }
                std::string key = "tavrelmob:" + std::to_string(t);
                std::string own = std::to_string(t) + ":" + std::to_string(r);
                if (auto e = cache::SetOther(key, own); !e.empty()) fail(t, "set own: " + e);
                // Only this thread writes this key, so each read must return exactly what the same
                // round wrote.
                if (auto e = cache::GetOther(key, exist, v); !e.empty() || exist != 1 || v != own) fail(t, "own value lost");
                if (auto e = cache::DelOther(key); !e.empty()) fail(t, "del own: " + e);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(firstFailure[t], "") << "thread " << t;
    // With Redis, the pool must not grow past the size SetUp configured.
    if (IsRedis()) EXPECT_LE(redis::OpenConnections(), 4);  // the configured pool size
}

// Every TEST_P above runs once per back end.
INSTANTIATE_TEST_SUITE_P(Backends, CacheTest, ::testing::Values(Backend::Redis, Backend::Local), BackendName);

// ---- Redis only: start-up, broken connections, password, silence ----------

// Init with each setting of the section: what it returns and logs.
TEST(CacheInit, ReportsTheBackEndChosen) {
    ASSERT_EQ(Env().error, "");
    struct Case {
        const char* name;
        bool enabled;
        bool reachable;
        bool ok;
        const char* logged;
        const char* notLogged;
    };
    // In the disabled case the section points at a closed port, and Init must still succeed with
    // the in-process cache because Redis is never contacted.
    const Case cases[] = {
        {"redis up", true, true, true, "redis connect success...", "redis ping failed"},
        {"redis down", true, false, false, "redis ping failed", "redis connect success..."},
        {"disabled, redis down", false, false, true, "localCache init success...", "redis ping failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseRedisSection(c.enabled, Env().redisHost, c.reachable ? Env().redisPort : ClosedPort());
        size_t mark = LogFile::Mark();
        std::string err = cache::Init(c.enabled);
        auto lines = LogFile::LinesSince(mark);
        EXPECT_EQ(err.empty(), c.ok) << err;
        bool found = false;
        for (const auto& l : lines) {
            EXPECT_FALSE(HasMessage(l, c.notLogged)) << l;
            if (HasMessage(l, c.logged)) {
                found = true;
                // On failure, the logged line must be at ERROR level and carry the same error text
                // that Init returned.
                if (!c.ok) {
                    EXPECT_NE(l.find("\"L\":\"ERROR\""), std::string::npos) << l;
                    EXPECT_NE(l.find("\"error\":\"" + err + "\""), std::string::npos) << l;
                }
            }
        }
        EXPECT_TRUE(found) << c.logged;
        // Close follows only a successful Init.
        if (c.ok) cache::Close();
    }
}

// Kills every server-side connection of the pool between calls: the next
// calls open fresh connections instead of failing on the dead ones.
TEST(CacheRedis, BrokenConnectionsAreReplaced) {
    ASSERT_EQ(Env().error, "");
    Direct admin(Env().redisHost, Env().redisPort, kTestDb);
    ASSERT_TRUE(admin.Ok());
    // A pool of three connections. Six threads writing 50 times each make the pool open
    // connections at once, though the shown code does not ensure all three open.
    UseRedisSection(true, Env().redisHost, Env().redisPort, 3);
    ASSERT_EQ(cache::Init(true), "");

    // Open all three pool connections.
    std::vector<std::thread> warm;
    for (int i = 0; i < 6; ++i) {
        warm.emplace_back([i] {
            for (int r = 0; r < 50; ++r) cache::SetOther("tavrelweb:" + std::to_string(i), "w");
        });
    }
    for (auto& th : warm) th.join();

    std::string myId = admin.Cmd({"CLIENT", "ID"});
    int killed = 0;
    std::istringstream list(admin.Cmd({"CLIENT", "LIST"}));
    for (std::string line; std::getline(list, line);) {
        // Only clients on the test database are killed. The admin connection is on it too, so its
        // own id is skipped.
        if (line.find(" db=" + std::to_string(kTestDb) + " ") == std::string::npos) continue;
        // Lines start "id=N ", so the text from index 3 up to the first space is N.
        std::string id = line.substr(3, line.find(' ') - 3);  // "id=N ..."
        if (id == myId) continue;
        // CLIENT KILL ID replies 1 for each client it closed, which is what the count relies on.
        if (admin.Cmd({"CLIENT", "KILL", "ID", id}) == "1") ++killed;
    }
    EXPECT_GE(killed, 1);

    // Each call after the kill must succeed, which needs the pool to replace dead connections
    // rather than return their errors.
    for (int r = 0; r < 10; ++r) {
        SCOPED_TRACE(r);
        int32_t exist = 0;
        std::string v;
        EXPECT_EQ(cache::Set(pub::DocUDD, r, "after"), "");
        EXPECT_EQ(cache::Get(pub::DocUDD, r, exist, v), "");
        EXPECT_EQ(v, "after");
    }
    EXPECT_LE(redis::OpenConnections(), 3);
    cache::Close();
}

// A Redis server of this test's own that requires a password.
class PasswordServer {
public:
    // Starts redis-server on a free loopback port with no persistence and a password, keeping its
    // files in a temp directory. It waits until a plain connection succeeds, the child stops
    // running, or 60 seconds pass. The constructor returns in all three cases.
    PasswordServer(const std::string& password) : port_(ClosedPort()) {
        dir_ = std::filesystem::temp_directory_path() / ("qv-cache-redis-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        server_ = std::make_unique<harness::Child>(
            std::vector<std::string>{"redis-server", "--bind", "127.0.0.1", "--port", std::to_string(port_), "--save",
                                     "", "--appendonly", "no", "--requirepass", password, "--dir", dir_.string(),
                                     "--logfile", (dir_ / "redis.log").string()},
            (dir_ / "output.txt").string());
        // Bounded for a hang only: it answers as soon as it listens.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (server_->Running() && std::chrono::steady_clock::now() < until) {
            Direct probe("127.0.0.1", port_, 0);
            if (probe.Ok()) return;
            std::this_thread::sleep_for(50ms);
        }
    }
    // The child is released before its directory is removed.
    ~PasswordServer() {
        server_.reset();
        std::filesystem::remove_all(dir_);
    }
    int Port() const { return port_; }

private:
    int port_;
    std::filesystem::path dir_;
    std::unique_ptr<harness::Child> server_;
};

TEST(CacheRedis, PasswordAndDatabaseAreUsed) {
    const std::string password = "s3cret-" + std::to_string(::getpid());
    PasswordServer server(password);

    // With a wrong password, Init must fail with the ping failure logged, and neither the real nor
    // the wrong password may appear in any log line since the mark.
    UseRedisSection(true, "127.0.0.1", server.Port(), 2, "wrong");
    size_t mark = LogFile::Mark();
    std::string err = cache::Init(true);
    EXPECT_NE(err, "");
    bool pingFailed = false;
    for (const auto& l : LogFile::LinesSince(mark)) {
        pingFailed |= HasMessage(l, "redis ping failed");
        EXPECT_EQ(l.find(password), std::string::npos) << "password in the log: " << l;
        EXPECT_EQ(l.find("wrong"), std::string::npos) << "password in the log: " << l;
    }
    EXPECT_TRUE(pingFailed);

    UseRedisSection(true, "127.0.0.1", server.Port(), 2, password);
    ASSERT_EQ(cache::Init(true), "");
    ASSERT_EQ(cache::Set(pub::DocRL, 3, "r"), "");
    // The value must be found in the configured database 13 and not in database 0, which shows
    // that SELECT was applied.
    Direct db("127.0.0.1", server.Port(), kTestDb, password);
    Direct db0("127.0.0.1", server.Port(), 0, password);
    EXPECT_EQ(db.Cmd({"GET", "rl:3"}), "r");
    EXPECT_EQ(db0.Cmd({"GET", "rl:3"}), "(nil)");
    cache::Close();
}

// A server that accepts connections but never answers fails the call after
// the time-out instead of holding it for ever.
TEST(CacheRedis, SilentServerTimesOut) {
    // Binding port 0 lets the kernel choose one, read back by getsockname. The listener never
    // accepts, so connects complete but the ping gets no reply.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 16), 0);  // the kernel completes connects; nobody reads
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);

    redis::Options opt;
    opt.host = "127.0.0.1";
    opt.port = ntohs(a.sin_port);
    opt.poolSize = 1;
    // With 300 ms time-outs, Init must return an error and log the ping failure rather than wait
    // for ever.
    opt.connectTimeout = 300ms;
    opt.ioTimeout = 300ms;
    size_t mark = LogFile::Mark();
    std::string err = redis::Init(opt);
    ::close(fd);
    EXPECT_NE(err, "");
    bool pingFailed = false;
    for (const auto& l : LogFile::LinesSince(mark)) pingFailed |= HasMessage(l, "redis ping failed");
    EXPECT_TRUE(pingFailed);
}

}  // namespace
