// Injectable time and randomness, so tests can drive time-outs and choices without sleeping.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

namespace wf {

class IClock {
  public:
    virtual ~IClock() = default;
    // Milliseconds from an arbitrary start, never going back (the tick count).
    virtual uint64_t TickMs() = 0;
    // Seconds since 1970-01-01 UTC.
    virtual int64_t UnixTime() = 0;
};

class IRandom {
  public:
    virtual ~IRandom() = default;
    // A value in [0, bound); 0 when bound is 0.
    virtual uint32_t Below(uint32_t bound) = 0;
};

// The process-wide instances; the real ones unless a test installed others.
IClock& Clock();
IRandom& Random();
// Install replacements (nullptr restores the real one). Not thread-safe: call before use.
void SetClock(IClock* clock);
void SetRandom(IRandom* random);

// Calendar times of seconds since 1970: in the user's time zone, and in UTC (tm_wday and tm_yday
// set too). False when the time cannot be told (far out of range).
bool LocalCalendarTime(int64_t unixSeconds, std::tm& out);
bool UtcCalendarTime(int64_t unixSeconds, std::tm& out);
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (month 1..12, day from 1; a
// day past the month's end carries into the next).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
// The seconds since 1970 of a calendar time in UTC; fields out of their range carry over (the 32nd
// of January is the 1st of February, minute 60 the next hour's first).
int64_t UtcSecondsOf(const std::tm& t);

// A clock a test moves by hand.
class ManualClock : public IClock {
  public:
    uint64_t TickMs() override { return m_tick; }
    int64_t UnixTime() override { return m_unix + static_cast<int64_t>(m_tick / 1000); }
    void Advance(uint64_t ms) { m_tick += ms; }
    uint64_t m_tick = 0;
    int64_t m_unix = 1'700'000'000;
};

}  // namespace wf
