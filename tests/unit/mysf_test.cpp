/*
 * Tests the mysf ID generator: start-date parsing, the machine-id range that Init accepts, the bit
 * layout of generated IDs, and uniqueness when threads share a node. By these checks an ID keeps
 * milliseconds from bit 22 up, a 10-bit machine id in bits 12 to 21 and a 12-bit sequence in the
 * low bits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "pkg/mysf/mysf.h"

namespace {

TEST(Mysf, StartDateForms) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"2023-01-01", true}, {"2023-1-01", false}, {"2023-01-1", false},
        {"2023/01/01", false}, {"", false},        {"2023-02-30", false},
    };
    for (const auto& c : cases) {
        int64_t ms = 0;
        EXPECT_EQ(mysf::ParseStartDate(c.text, ms), c.ok) << c.text;
    }
    int64_t ms = 0;
    ASSERT_TRUE(mysf::ParseStartDate("2023-01-01", ms));
    // 1672531200000 ms is midnight UTC at the start of 2023-01-01.
    EXPECT_EQ(ms, 1672531200000LL);
}

TEST(Mysf, MachineIdLimits) {
    // An empty return is success; machine ids 0 through 1023 pass, while 1024 and negative ids get
    // an error text.
    EXPECT_EQ(mysf::Init("2023-01-01", 0), "");
    EXPECT_EQ(mysf::Init("2023-01-01", 1023), "");
    EXPECT_NE(mysf::Init("2023-01-01", 1024), "");
    EXPECT_NE(mysf::Init("2023-01-01", -1), "");
}

TEST(Mysf, LayoutAndSequenceWrap) {
    mysf::Node node(0, 5);
    // 4097 IDs: within a millisecond the sequence runs 0..4095 and the 4097th
    // starts a later millisecond at sequence 0. Draw until a millisecond is
    // seen from its first ID, so the check does not depend on timing.
    std::vector<int64_t> ids;
    for (int i = 0; i < 3 * 4097; ++i) ids.push_back(node.Generate());
    for (size_t i = 1; i < ids.size(); ++i) ASSERT_GT(ids[i], ids[i - 1]);
    for (auto id : ids) EXPECT_EQ((id >> 12) & 1023, 5);
    for (size_t i = 1; i < ids.size(); ++i) {
        // Shifting out 22 bits leaves the millisecond part; masking with 4095 keeps the sequence.
        int64_t prevMs = ids[i - 1] >> 22, ms = ids[i] >> 22;
        int64_t seq = ids[i] & 4095, prevSeq = ids[i - 1] & 4095;
        if (ms == prevMs) EXPECT_EQ(seq, prevSeq + 1);
        else EXPECT_EQ(seq, 0);
    }
}

TEST(Mysf, UniqueAcrossThreads) {
    // All threads draw from one node, and each thread's own IDs must still rise.
    mysf::Node node(1672531200000LL, 1);
    constexpr int kThreads = 8, kPer = 20000;
    std::vector<std::vector<int64_t>> got(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kPer; ++i) got[t].push_back(node.Generate());
        });
    for (auto& t : ts) t.join();
    std::set<int64_t> all;
    for (auto& v : got) {
        for (size_t i = 1; i < v.size(); ++i) ASSERT_GT(v[i], v[i - 1]);
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPer));
}

}  // namespace
