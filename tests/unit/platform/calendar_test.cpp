// Calendar times in UTC are our own arithmetic (Windows has no timegm); known dates are the
// reference, and the C library's answers where it gives them.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"

namespace wf {
namespace {

TEST(Calendar, UtcTimesAgreeWithTheSystemsBothWays) {
    // The fields written out, since Windows' C run time answers nothing before 1970 or after 3000.
    const struct {
        int64_t t;
        int year, mon, mday, hour, min, sec, wday, yday;
    } kTimes[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4, 0},
        {-1, 1969, 12, 31, 23, 59, 59, 3, 364},
        {86399, 1970, 1, 1, 23, 59, 59, 4, 0},
        {86400, 1970, 1, 2, 0, 0, 0, 5, 1},
        {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},  // a leap day of a 400th year
        {951868799, 2000, 2, 29, 23, 59, 59, 2, 59},
        {4107542400, 2100, 3, 1, 0, 0, 0, 1,
         59},  // after the 28th of February of a year that is no leap year
        {-2208988800, 1900, 1, 1, 0, 0, 0, 1, 0},
        {-62135596800, 1, 1, 1, 0, 0, 0, 1, 0},
        {1700000000, 2023, 11, 14, 22, 13, 20, 2, 317},
        {2147483647, 2038, 1, 19, 3, 14, 7, 2, 18},
        {2147483648, 2038, 1, 19, 3, 14, 8, 2, 18},
        {253402300799, 9999, 12, 31, 23, 59, 59, 5, 364},
    };
    for (const auto& c : kTimes) {
        SCOPED_TRACE(c.t);
        std::tm got{};
        ASSERT_TRUE(UtcCalendarTime(c.t, got));
        EXPECT_EQ(got.tm_year, c.year - 1900);
        EXPECT_EQ(got.tm_mon, c.mon - 1);
        EXPECT_EQ(got.tm_mday, c.mday);
        EXPECT_EQ(got.tm_hour, c.hour);
        EXPECT_EQ(got.tm_min, c.min);
        EXPECT_EQ(got.tm_sec, c.sec);
        EXPECT_EQ(got.tm_wday, c.wday);
        EXPECT_EQ(got.tm_yday, c.yday);
        EXPECT_EQ(UtcSecondsOf(got), c.t);
        // Where the C library answers, it says the same.
        const std::time_t sys = static_cast<std::time_t>(c.t);
        std::tm want{};
        if (::gmtime_r(&sys, &want)) {
            EXPECT_EQ(got.tm_year, want.tm_year);
            EXPECT_EQ(got.tm_yday, want.tm_yday);
            EXPECT_EQ(got.tm_sec + 60 * (got.tm_min + 60 * got.tm_hour),
                      want.tm_sec + 60 * (want.tm_min + 60 * want.tm_hour));
        }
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
