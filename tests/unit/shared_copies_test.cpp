// The process's filled copies of linked records: a copy is found only by the
// very cache text it was read from, and the texts kept stay bounded.
#include <gtest/gtest.h>

#include <string>

#include "dao/pg/core/archive_impl.h"
#include "dao/pg/archives/riskLevel.h"

namespace {

codec::Shared<pg::RiskLevel> Level(int32_t id, const std::string& name) {
    pg::RiskLevel r;
    r.id = id;
    r.name = name;
    codec::Shared<pg::RiskLevel> link;
    link.Hold(r);
    return link;
}

TEST(SharedCopies, FoundOnlyByTheTextTheyWereReadFrom) {
    pg::SharedCopies<pg::RiskLevel> copies;
    const auto level = Level(3, "high");
    const std::string text = *level.Text();
    copies.Keep(3, text, level);

    codec::Shared<pg::RiskLevel> out;
    out.id = 3;
    ASSERT_TRUE(copies.Find(3, text, out));
    EXPECT_EQ(&out.get(), &level.get());  // shared, not copied
    EXPECT_FALSE(copies.Find(3, text + " ", out));
    EXPECT_FALSE(copies.Find(4, text, out));

    // An entry written by another build: its own text is the key, not the
    // copy's JSON.
    const std::string older = R"({"id":5,"name":"old"})";
    copies.Keep(5, older, Level(5, "old"));
    EXPECT_TRUE(copies.Find(5, older, out));
    EXPECT_FALSE(copies.Find(5, *Level(5, "old").Text(), out));

    // A changed entry replaces the copy.
    const auto renamed = Level(3, "higher");
    copies.Keep(3, *renamed.Text(), renamed);
    EXPECT_FALSE(copies.Find(3, text, out));
    ASSERT_TRUE(copies.Find(3, *renamed.Text(), out));
    EXPECT_EQ(out->name, "higher");
}

TEST(SharedCopies, DropsEveryCopyPastTheBound) {
    pg::SharedCopies<pg::RiskLevel> copies;
    const std::string big(pg::SharedCopies<pg::RiskLevel>::kMaxBytes / 2 + 1, 'x');
    const auto a = Level(1, big), b = Level(2, big);
    copies.Keep(1, *a.Text(), a);
    codec::Shared<pg::RiskLevel> out;
    ASSERT_TRUE(copies.Find(1, *a.Text(), out));
    copies.Keep(2, *b.Text(), b);
    EXPECT_FALSE(copies.Find(1, *a.Text(), out));
    EXPECT_TRUE(copies.Find(2, *b.Text(), out));
}

}  // namespace
