// The risk trend's week labels and the host time zone the database sessions
// are put in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "dao/pg/site/dashboard.h"
#include "dao/pg/site/event.h"
#include "dao/pg/schema/timezone.h"

namespace {

TEST(IsoWeekLabel, IsoWeekYearAtTheYearEdgesAndNoLabelForNonDates) {
    struct Case {
        const char* date;
        const char* label;
    } const cases[] = {
        {"20241230", "2025W01"},  // Monday of ISO week 1 of 2025
        {"20241229", "2024W52"},
        {"20210101", "2020W53"},  // Friday of ISO week 53 of 2020
        {"20210104", "2021W01"},
        {"20201231", "2020W53"},
        {"20240101", "2024W01"},
        {"20260101", "2026W01"},  // a Thursday
        {"20270101", "2026W53"},
        {"20240229", "2024W09"},
        {"20230229", ""},  // no such day
        {"20241232", ""},
        {"20241301", ""},
        {"00000101", ""},
        {"2024123", ""},
        {"202412301", ""},
        {"2024-1-1", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pg::IsoWeekLabel(c.date), c.label) << c.date;
}

// Sets TZ for one case and puts the old value back.
class WithTZ {
public:
    explicit WithTZ(const char* value) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        if (value) setenv("TZ", value, 1);
        else unsetenv("TZ");
        tzset();
    }
    ~WithTZ() {
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(HostTimeZone, NamedFromTZAsPostgreSQLNamesZones) {
    struct Case {
        const char* tz;
        const char* name;
    } const cases[] = {
        {"Asia/Shanghai", "Asia/Shanghai"},
        {":Europe/Paris", "Europe/Paris"},
        {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {":/usr/share/zoneinfo/posix/Europe/Berlin", "Europe/Berlin"},
        {"UTC", "UTC"},
    };
    for (const auto& c : cases) {
        WithTZ tz(c.tz);
        EXPECT_EQ(pg::HostTimeZoneName(), c.name) << c.tz;
        EXPECT_EQ(pg::HostTimeZoneCandidates().front(), c.name) << c.tz;
    }
}

TEST(HostTimeZone, FixedOffsetInPosixForm) {
    struct Case {
        const char* tz;
        const char* zone;
    } const cases[] = {
        {"Asia/Kathmandu", "<+0545>-05:45"},
        {"Etc/GMT+3", "<-0300>+03:00"},  // three hours west
        {"UTC", "<+0000>-00:00"},
    };
    for (const auto& c : cases) {
        WithTZ tz(c.tz);
        EXPECT_EQ(pg::HostFixedOffsetZone(), c.zone) << c.tz;
        EXPECT_EQ(pg::HostTimeZoneCandidates().back(), c.zone) << c.tz;
    }
}

TEST(LocalMinuteTime, TwelveDigitsInTheHostZoneOrNone) {
    WithTZ tz("Asia/Kathmandu");
    struct Case {
        const char* text;
        const char* time;  // "" for none
    } const cases[] = {
        {"203203010800", "2032-03-01T08:00:00+05:45"},
        {"202402292359", "2024-02-29T23:59:00+05:45"},
        {"202302290800", ""},
        {"203203012400", ""},
        {"203203010860", ""},
        {"20320301080", ""},
        {"2032030108x0", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto t = pg::LocalMinuteTime(c.text);
        EXPECT_EQ(t ? t->Text() : "", c.time) << c.text;
    }
}

TEST(EventColor, ByRowStatus) {
    EXPECT_EQ(pg::EventColor(0), "orange");
    EXPECT_EQ(pg::EventColor(1), "blue");
    EXPECT_EQ(pg::EventColor(2), "green");
    EXPECT_EQ(pg::EventColor(3), "grey");
    EXPECT_EQ(pg::EventColor(4), "");
    EXPECT_EQ(pg::EventColor(-1), "");
}

}  // namespace
