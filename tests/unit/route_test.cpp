// Client address, trusted proxies, lock arithmetic, route paths and the
// embedded build's file system: the engine's pure parts.
#include <gtest/gtest.h>

#include "http/clientip.h"
#include "route/engine.h"
#include "route/iplock.h"
#include "ui/ui.h"

namespace {

http::ProxySet Proxies(const std::vector<std::string>& entries) {
    http::ProxySet s;
    EXPECT_EQ(s.Parse(entries), "");
    return s;
}

TEST(ClientIP, ForwardedHeadersCountOnlyFromTrustedProxies) {
    const auto none = http::ProxySet{};
    const auto lan = Proxies({"10.0.0.0/8", "192.0.2.1", "2001:db8::/32"});
    struct Case {
        const char* peer;
        const char* xff;
        const char* realIP;
        const http::ProxySet& trusted;
        const char* want;
    };
    const Case cases[] = {
        // Untrusted peers and no proxies configured: the peer, headers ignored.
        {"203.0.113.7", "198.51.100.1", "", none, "203.0.113.7"},
        {"10.1.2.3", "198.51.100.1", "198.51.100.2", none, "10.1.2.3"},
        {"203.0.113.7", "198.51.100.1", "", lan, "203.0.113.7"},
        // Trusted peer: right to left, the first entry that is not a proxy.
        {"10.1.2.3", "198.51.100.1", "", lan, "198.51.100.1"},
        {"10.1.2.3", "198.51.100.1, 203.0.113.5 , 10.9.9.9", "", lan, "203.0.113.5"},
        {"192.0.2.1", " 198.51.100.1 ,10.0.0.2", "", lan, "198.51.100.1"},
        // Every entry a proxy: the left-most.
        {"10.1.2.3", "10.0.0.9, 10.0.0.8", "", lan, "10.0.0.9"},
        // An entry that is not an address ends the walk; X-Real-IP stands in.
        {"10.1.2.3", "198.51.100.1, junk, 10.0.0.8", "198.51.100.9", lan, "198.51.100.9"},
        {"10.1.2.3", "junk", "", lan, "10.1.2.3"},
        {"10.1.2.3", "", "198.51.100.9", lan, "198.51.100.9"},
        {"10.1.2.3", "", "", lan, "10.1.2.3"},
        // IPv6 peers and ranges; IPv4-mapped peers are known by their IPv4 form.
        {"2001:db8::5", "2001:db9::1", "", lan, "2001:db9::1"},
        {"2001:db9::5", "198.51.100.1", "", lan, "2001:db9::5"},
        {"::ffff:10.1.2.3", "198.51.100.1", "", lan, "198.51.100.1"},
        {"::ffff:203.0.113.7", "", "", none, "203.0.113.7"},
        {"fe80::1%eth0", "", "", none, "fe80::1"},
        // A peer that is not an address gives no client address.
        {"", "198.51.100.1", "", lan, ""},
        {"not-an-ip", "", "", none, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::ResolveClientIP(c.peer, c.xff, c.realIP, c.trusted), c.want)
            << c.peer << " | " << c.xff << " | " << c.realIP;
}

TEST(ClientIP, ProxyRangesParseAndMatch) {
    http::ProxySet s;
    EXPECT_NE(s.Parse({"10.0.0.0/8", "bogus", "10.0.0.0/33", "::1/129", "172.16.0.0/12", "::1"}), "");
    struct Case {
        const char* ip;
        bool in;
    };
    const Case cases[] = {{"10.255.0.1", true}, {"11.0.0.1", false},     {"172.31.255.255", true},
                          {"172.32.0.0", false}, {"::1", true},           {"::2", false},
                          {"::ffff:10.0.0.1", true}, {"0.0.0.1", false}};
    for (const auto& c : cases) {
        http::IPAddr ip;
        ASSERT_TRUE(http::ParseIP(c.ip, ip)) << c.ip;
        EXPECT_EQ(s.Contains(ip), c.in) << c.ip;
    }
    http::ProxySet all;
    EXPECT_EQ(all.Parse({"0.0.0.0/0"}), "");
    http::IPAddr any;
    ASSERT_TRUE(http::ParseIP("203.0.113.1", any));
    EXPECT_TRUE(all.Contains(any));
    ASSERT_TRUE(http::ParseIP("2001:db8::1", any));
    EXPECT_FALSE(all.Contains(any));
}

TEST(ClientIP, ClientsCountByAddressAndIPv6ByItsSlash64) {
    const struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"203.0.113.9", "203.0.113.9"},
        {"::ffff:203.0.113.9", "203.0.113.9"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"", ""},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) EXPECT_EQ(http::ClientKey(c.address), c.key) << c.address;
}

TEST(IpLock, MinutesPastTheEndOfTheLock) {
    const int64_t min = 60'000'000;
    const int64_t start = 1'700'000'000'000'000;
    struct Case {
        int64_t elapsed;  // since the lock started
        int32_t minutes;
        int32_t want;
    };
    const Case cases[] = {
        {8 * min + min / 2, 10, -1},  // 1.5 minutes left: one whole minute
        {9 * min, 10, -1},            // exactly one minute left
        {9 * min + 1, 10, 0},         // just under a minute: passes
        {9 * min + min / 2, 10, 0},
        {10 * min, 10, 0},
        {12 * min + 1, 10, 3},
        {0, 10, -10},
        {1, 10, -9},
        {0, 0, 0},
        {0, 200, -200},  // the cache drops the key after two hours anyway
    };
    for (const auto& c : cases)
        EXPECT_EQ(route::LockMinutesPast(start, c.minutes, start + c.elapsed), c.want) << c.elapsed << " " << c.minutes;
    // A lock without start time (year 1) is long over.
    EXPECT_GT(route::LockMinutesPast(-62135596800LL * 1000000, 10, start), 1000000000);
    EXPECT_EQ(route::IpLockKey("192.0.2.7"), "ipblack:192.0.2.7");
}

TEST(Routes, GroupPathsJoinWithOneSlash) {
    EXPECT_EQ(route::JoinPath("/api/v1/eit", "/deletes"), "/api/v1/eit/deletes");
    EXPECT_EQ(route::JoinPath("/api/v1/eit", "deletes"), "/api/v1/eit/deletes");
    EXPECT_EQ(route::JoinPath("/api/v1/", "/pub"), "/api/v1/pub");
    EXPECT_EQ(route::JoinPath("", "/ping"), "/ping");
    EXPECT_EQ(route::JoinPath("", ""), "/");

    route::Engine e("test");
    auto eit = e.Root().Sub("/api/v1").Sub("/eit", route::Guard::Session);
    eit.Post("deletes", [](http::Context&) {});
    auto rl = e.Root().Sub("/api/v1/rl");
    rl.Post("/add", [](http::Context&) {}, route::Guard::Session);
    rl.Post("/cache", [](http::Context&) {});
    ASSERT_NE(e.Find("POST", "/api/v1/eit/deletes"), nullptr);
    EXPECT_TRUE(e.Find("POST", "/api/v1/eit/deletes")->session);
    EXPECT_TRUE(e.Find("POST", "/api/v1/rl/add")->session);
    EXPECT_FALSE(e.Find("POST", "/api/v1/rl/cache")->session);
    EXPECT_EQ(e.Find("GET", "/api/v1/rl/add"), nullptr);
    EXPECT_EQ(e.Find("POST", "/api/v1/rl/add/"), nullptr);
}

TEST(WebClient, BuildPathsExistOnlyAsValidNames) {
    const auto& fs = ui::newStaticFileSystem();
    struct Case {
        const char* path;
        bool exists;
    };
    const Case cases[] = {
        {"/", true},
        {"/index.html", true},
        {"/static", true},
        {"/static/", true},
        {"/static/media/logo.svg", true},
        {"/static/media/logo.svg/", false},  // a file asked for as a folder
        {"/manifest.json", true},
        {"/favicon.ico", true},
        {"/private/dashboard", false},
        {"/static//media/logo.svg", false},
        {"/static/./media/logo.svg", false},
        {"/static/../index.html", false},
        {"/../etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(fs.Exists("/", c.path), c.exists) << c.path;

    ui::File f;
    ASSERT_TRUE(fs.Open("/static", f));
    EXPECT_TRUE(f.dir);
    EXPECT_FALSE(f.hasIndex);
    EXPECT_EQ(f.entries, (std::vector<std::string>{"css/", "img/", "js/", "media/"}));
    ASSERT_TRUE(fs.Open("/", f));
    EXPECT_TRUE(f.hasIndex);
    ui::fallbackFileSystem fb(fs);
    ui::File idx, any;
    ASSERT_TRUE(fs.Open("/index.html", idx));
    ASSERT_TRUE(fb.Open("/no/such/thing.js", any));
    EXPECT_EQ(any.data, idx.data);
    EXPECT_TRUE(fb.Exists("/", "/anything"));
}

TEST(WebClient, ContentTypesByExtension) {
    EXPECT_EQ(ui::ContentType("/static/js/main.js", ""), "text/javascript; charset=utf-8");
    EXPECT_EQ(ui::ContentType("/static/css/main.css", ""), "text/css; charset=utf-8");
    EXPECT_EQ(ui::ContentType("/INDEX.HTML", ""), "text/html; charset=utf-8");
    EXPECT_EQ(ui::ContentType("/static/apk/quorvane.apk", ""), "application/vnd.android.package-archive");
    EXPECT_EQ(ui::ContentType("/a.b/noext", "plain words"), "text/plain; charset=utf-8");
    EXPECT_EQ(ui::ContentType("/blob", std::string_view("\x00\x01", 2)), "application/octet-stream");
}

}  // namespace
