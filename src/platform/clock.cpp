#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <random>

namespace wf {
namespace {

class RealClock : public IClock {
  public:
    uint64_t TickMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    int64_t UnixTime() override {
        using namespace std::chrono;
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    }
};

class RealRandom : public IRandom {
  public:
    uint32_t Below(uint32_t bound) override {
        if (bound == 0) return 0;
        std::lock_guard<std::mutex> g(m_mutex);
        return std::uniform_int_distribution<uint32_t>(0, bound - 1)(m_engine);
    }

  private:
    std::mutex m_mutex;
    std::mt19937 m_engine{std::random_device{}()};
};

RealClock g_realClock;
RealRandom g_realRandom;
IClock* g_clock = &g_realClock;
IRandom* g_random = &g_realRandom;

}  // namespace

IClock& Clock() {
    return *g_clock;
}
IRandom& Random() {
    return *g_random;
}
void SetClock(IClock* clock) {
    g_clock = clock ? clock : &g_realClock;
}
void SetRandom(IRandom* random) {
    g_random = random ? random : &g_realRandom;
}

// ---- calendar times in UTC: plain arithmetic on the proleptic Gregorian calendar ----

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t UtcSecondsOf(const std::tm& t) {
    int64_t year = int64_t{t.tm_year} + 1900 + FloorDiv(t.tm_mon, 12);
    const int64_t month = t.tm_mon - FloorDiv(t.tm_mon, 12) * 12;  // 0..11
    const int64_t days = DaysFromCivil(year, month + 1, 1) + t.tm_mday - 1;
    return days * 86400 + int64_t{t.tm_hour} * 3600 + int64_t{t.tm_min} * 60 + t.tm_sec;
}

bool UtcCalendarTime(int64_t unixSeconds, std::tm& out) {
    const int64_t days = FloorDiv(unixSeconds, 86400);
    const int64_t secs = unixSeconds - days * 86400;
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    if (year - 1900 < INT32_MIN || year - 1900 > INT32_MAX) return false;
    out = std::tm{};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = static_cast<int>(month - 1);
    out.tm_mday = static_cast<int>(day);
    out.tm_hour = static_cast<int>(secs / 3600);
    out.tm_min = static_cast<int>(secs / 60 % 60);
    out.tm_sec = static_cast<int>(secs % 60);
    out.tm_wday = static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);  // 1970-01-01 was a Thursday
    out.tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
    return true;
}

}  // namespace wf
