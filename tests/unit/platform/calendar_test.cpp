// Calendar times in UTC are our own arithmetic (Windows has no timegm); the C library's answers on
// Linux are the reference.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"

namespace wf {
namespace {

TEST(Calendar, UtcTimesAgreeWithTheSystemsBothWays) {
    const int64_t kTimes[] = {
        0,
        -1,
        86399,
        86400,
        951782400,  // 2000-02-29, a leap day of a 400th year
        951868799,
        4107542400,    // 2100-03-01, after the 28th of February of a year that is no leap year
        -2208988800,   // 1900-01-01
        -62135596800,  // 0001-01-01
        1700000000,
        2147483647,
        2147483648,
        253402300799,  // 9999-12-31 23:59:59
    };
    for (int64_t t : kTimes) {
        SCOPED_TRACE(t);
        const std::time_t sys = static_cast<std::time_t>(t);
        std::tm want{};
        ASSERT_NE(::gmtime_r(&sys, &want), nullptr);
        std::tm got{};
        ASSERT_TRUE(UtcCalendarTime(t, got));
        EXPECT_EQ(got.tm_year, want.tm_year);
        EXPECT_EQ(got.tm_mon, want.tm_mon);
        EXPECT_EQ(got.tm_mday, want.tm_mday);
        EXPECT_EQ(got.tm_hour, want.tm_hour);
        EXPECT_EQ(got.tm_min, want.tm_min);
        EXPECT_EQ(got.tm_sec, want.tm_sec);
        EXPECT_EQ(got.tm_wday, want.tm_wday);
        EXPECT_EQ(got.tm_yday, want.tm_yday);
        EXPECT_EQ(UtcSecondsOf(got), t);
    }
}

TEST(Calendar, FieldsOutOfRangeCarryOverAsTimegmDoes) {
    struct Case {
        int year, mon, mday, hour, min, sec;
    } cases[] = {
        {2024, 0, 32, 0, 0, 0},      // the 32nd of January
        {2023, 1, 29, 0, 0, 0},      // the 29th of February of a common year
        {2024, 11, 31, 23, 59, 60},  // a leap second's name: the next year's first second
        {2024, 12, 1, 0, 0, 0},      // month 12 is January of the next year
        {2024, -1, 1, 0, 0, 0},      // month -1 is December of the year before
        {2024, 5, 0, 24, 60, 0},     // the day before the 1st, hour 24, minute 60
    };
    for (const Case& c : cases) {
        std::tm tm{};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.mon;
        tm.tm_mday = c.mday;
        tm.tm_hour = c.hour;
        tm.tm_min = c.min;
        tm.tm_sec = c.sec;
        std::tm copy = tm;
        EXPECT_EQ(UtcSecondsOf(tm), static_cast<int64_t>(::timegm(&copy)))
            << c.year << "-" << c.mon << "-" << c.mday << " " << c.hour << ":" << c.min << ":" << c.sec;
    }
}

}  // namespace
}  // namespace wf
