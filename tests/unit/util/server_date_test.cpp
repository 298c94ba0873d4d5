#include "util/server_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace wf {
namespace {

// Runs each test in a fixed time zone, restoring the caller's afterwards.
class ServerDateTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        if (tz) m_savedTz = tz;
        UseZone("UTC0");
    }
    void TearDown() override {
        if (m_hadTz)
            setenv("TZ", m_savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void UseZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

  private:
    bool m_hadTz = false;
    std::string m_savedTz;
};

constexpr int64_t kRfcExample = 784887151;  // Tue, 15 Nov 1994 08:12:31 GMT
constexpr int64_t kGoTime = 1136214245;     // 2006-01-02 15:04:05 UTC

TEST_F(ServerDateTest, EveryForm) {
    struct Case {
        const char* text;
        int64_t time;
    };
    const Case cases[] = {
        {"20060102150405", kGoTime},
        {"2006/01/02 15:04", kGoTime - 5},
        {"2006-01-02T15:04", kGoTime - 5},
        {"2006-01-02 15:04:05", kGoTime},
        {"  2006.01.02 15.04.05  ", kGoTime},
        {"Tue, 15 Nov 1994 08:12:31 GMT", kRfcExample},
        {"Tue, 5 Nov 1994 08:12:31 GMT", kRfcExample - 10 * 86400},
        {"Tuesday, 15-Nov-94 08:12:31 GMT", kRfcExample},
        {"Thursday, 15-Nov-07 08:12:31 GMT", 1195114351},
        {"Tue Nov 15 08:12:31 1994", kRfcExample},
        {"Tue Nov  5 08:12:31 1994", kRfcExample - 10 * 86400},
        {"Tue, 15 Nov 1994 09:12:31 +0100", kRfcExample},
        {"Tue, 15 Nov 1994 03:12:31 -0500", kRfcExample},
        {"15 Nov 1994 08:12:31 UTC", kRfcExample},
        {"Sat, 29 Feb 2020 00:00:00 GMT", 1582934400},
    };
    for (const auto& c : cases) {
        ServerDate d = ParseServerDate(c.text);
        EXPECT_TRUE(d.valid) << c.text;
        EXPECT_EQ(d.time, c.time) << c.text;
    }
}

TEST_F(ServerDateTest, InvalidDatesCarryTheCurrentTime) {
    const char* cases[] = {
        "",
        "garbage",
        "1970/01/01 00:00",
        "2006/13/02 15:04",
        "2006/00/02 15:04",
        "2006/02/30 15:04",
        "2006/01/32 15:04",
        "2006/01/02 24:04",
        "20060102156005",
        "20060102150460",
        "2006010215040",
        "Tue, 15 Nov 1994 08:12:31 GMT GMT",
        "Tue, 15 Foo 1994 08:12:31 GMT",
        "Tue, 15 Nov 08:12:31 GMT",
        "Tue, 15 Nov 1994 GMT",
        "Tue, 15 Nov 1994 8:12:3x GMT",
        "Tue, 15 Nov 1994 08:12:31 +9999",
    };
    for (const char* text : cases) {
        int64_t before = static_cast<int64_t>(std::time(nullptr));
        ServerDate d = ParseServerDate(text);
        EXPECT_FALSE(d.valid) << text;
        EXPECT_GE(d.time, before) << text;
        EXPECT_EQ(FormatDate(d), "");
    }
}

// A GMT date names one instant whatever the zone; a date without zone is the local clock.
TEST_F(ServerDateTest, GmtIsMovedToLocalTime) {
    UseZone("EST5");
    ServerDate gmt = ParseServerDate("Tue, 15 Nov 1994 08:12:31 GMT");
    ASSERT_TRUE(gmt.valid);
    EXPECT_EQ(gmt.time, kRfcExample);
    EXPECT_EQ(FormatDate(gmt), "1994/11/15 03:12");
    EXPECT_EQ(FormatDateWithSeconds(gmt), "1994/11/15 03:12:31");

    ServerDate local = ParseServerDate("Tue, 15 Nov 1994 08:12:31 EST");
    ASSERT_TRUE(local.valid);
    EXPECT_EQ(local.time, kRfcExample + 5 * 3600);
    EXPECT_EQ(FormatDate(local), "1994/11/15 08:12");

    ServerDate stored = ParseServerDate("2006/01/02 15:04");
    ASSERT_TRUE(stored.valid);
    EXPECT_EQ(FormatDate(stored), "2006/01/02 15:04");
}

TEST_F(ServerDateTest, DaylightSavingIsLeftToTheLibrary) {
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    ServerDate summer = ParseServerDate("2006/07/02 15:04");
    ASSERT_TRUE(summer.valid);
    EXPECT_EQ(FormatDate(summer), "2006/07/02 15:04");
    EXPECT_EQ(summer.time, 1151852640 - 2 * 3600);  // 15:04 CEST is 13:04 UTC
}

TEST_F(ServerDateTest, HttpDatesAreUtc) {
    UseZone("EST5");
    EXPECT_EQ(ParseHttpDate("Tue, 15 Nov 1994 08:12:31 GMT"), kRfcExample);
    EXPECT_EQ(ParseHttpDate("Tue Nov 15 08:12:31 1994"), kRfcExample);
    EXPECT_EQ(ParseHttpDate("Tuesday, 15-Nov-94 08:12:31 GMT"), kRfcExample);
    EXPECT_FALSE(ParseHttpDate("20060102150405"));
    EXPECT_FALSE(ParseHttpDate("not a date"));
}

TEST_F(ServerDateTest, Months) {
    EXPECT_EQ(MonthNumber("Jan"), 1);
    EXPECT_EQ(MonthNumber("DECEMBER"), 12);
    EXPECT_EQ(MonthNumber("sep"), 9);
    EXPECT_EQ(MonthNumber("Ja"), 0);
    EXPECT_EQ(MonthNumber("anf"), 0);  // inside the table but not on a month's start
    EXPECT_EQ(MonthNumber("xyz"), 0);
    EXPECT_EQ(MonthText("Mar"), "03");
    EXPECT_EQ(MonthText("nov"), "11");
    EXPECT_EQ(MonthText("07"), "07");
    EXPECT_EQ(MonthText("Foo"), "Foo");
}

}  // namespace
}  // namespace wf
