// The tally of newcomers refused at accept: bounded however many addresses
// a flood comes from, and the address refused most found in it with its
// count, whenever in the minute it came.
#include <gtest/gtest.h>

#include <string>

#include "net/refusal_tally.h"

namespace {

std::string Address(int i) { return "2001:db8:" + std::to_string(i) + "::"; }

TEST(RefusalTally, TheAddressRefusedMostIsFoundInBoundedMemory) {
    struct Case {
        const char* what;
        int before;    // one-off addresses refused before the frequent one
        int frequent;  // refusals of the frequent one
        int after;     // one-off addresses after it
        int64_t wantRefused;
    } cases[] = {
        {"a few addresses", 3, 5, 3, 5},
        {"the frequent one first, then a flood of others", 0, 40, 10000, 40},
        {"a flood of others first, then the frequent one", 10000, 40, 0, 40},
        {"the frequent one amid the flood", 5000, 40, 5000, 40},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        net::RefusalTally tally(64);
        int n = 0;
        for (int i = 0; i < tc.before; ++i) tally.Add(Address(n++), false);
        for (int i = 0; i < tc.frequent; ++i) tally.Add("198.51.100.7", true);
        for (int i = 0; i < tc.after; ++i) tally.Add(Address(n++), false);
        EXPECT_LE(tally.Tracked(), 64u);
        const auto s = tally.Take();
        EXPECT_EQ(s.address, "198.51.100.7");
        EXPECT_EQ(s.refused, tc.wantRefused);
        EXPECT_EQ(s.addresses, tc.before + tc.after + 1);
        EXPECT_EQ(s.answered, tc.frequent);
        EXPECT_EQ(s.unread, tc.before + tc.after);
        EXPECT_TRUE(tally.Empty());
        EXPECT_EQ(tally.Tracked(), 0u);
    }
}

}  // namespace
