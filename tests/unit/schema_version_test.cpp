// Schema versions are read as three numbers, never compared as text.
#include <gtest/gtest.h>

#include "dao/pg/schema/upgrade.h"

namespace {

TEST(SchemaVersion, ReadsThreeDecimalParts) {
    struct Case {
        const char* text;
        bool ok;
        pg::SchemaVersion want;
    };
    const Case cases[] = {
        {"1.2.0", true, {1, 2, 0}},
        {"1.10.0", true, {1, 10, 0}},
        {"0.0.0", true, {0, 0, 0}},
        {"12.345.6789", true, {12, 345, 6789}},
        {"", false, {}},
        {"1.2", false, {}},
        {"1.2.0.0", false, {}},
        {"1.2.", false, {}},
        {".1.2", false, {}},
        {"1..2", false, {}},
        {"01.2.0", false, {}},  // no release wrote a leading zero
        {"1.2.0 ", false, {}},
        {"v1.2.0", false, {}},
        {"1.-2.0", false, {}},
        {"1.2.9999999999", false, {}},
    };
    for (const auto& c : cases) {
        pg::SchemaVersion got{9, 9, 9};
        EXPECT_EQ(pg::ParseSchemaVersion(c.text, got), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(got, c.want) << c.text;
    }
    pg::SchemaVersion a, b;
    ASSERT_TRUE(pg::ParseSchemaVersion("1.10.0", a));
    ASSERT_TRUE(pg::ParseSchemaVersion("1.1.0", b));
    EXPECT_FALSE(a == b);
}

}  // namespace
