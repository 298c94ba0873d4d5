// Injectable time and randomness, so tests can drive time-outs and choices without sleeping.
#pragma once

#include <cstdint>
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
