// The speed a person reads: the recent transfer rate of one item over all its connections, taken
// from this run's bytes only. A file resumed from disk, or bytes a server sent again that the job
// skipped, never make it look faster than it is.
//
// The window feeds the meter once a second with the time and this run's byte count; the rate is the
// growth over the last few seconds of samples. Nothing here reads a clock, so tests drive it with
// made-up times.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace wf {

class CRateMeter {
  public:
    // How far back the rate looks, and the least span of samples it needs before it says anything.
    static constexpr uint64_t kWindowMs = 5000;
    static constexpr uint64_t kLeastSpanMs = 1000;

    // A sample: this run's bytes so far at nowMs. The count never goes back; a lower one is taken as
    // a new start. Samples before the first byte arrived are not kept, so the time to connect never
    // lowers the first figures.
    void Add(uint64_t nowMs, int64_t runBytes);
    // Bytes per second over the samples in the window; 0 until they span kLeastSpanMs.
    double BytesPerSecond() const;
    // Seconds the remaining bytes take at that rate (rounded up); -1 without a rate.
    int64_t SecondsLeft(int64_t remaining) const;
    // Forget everything: a new item, or a transfer that starts again after a pause.
    void Reset() { m_samples.clear(); }

  private:
    std::deque<std::pair<uint64_t, int64_t>> m_samples;
};

// This run's bytes of an item, from its connections' running counters. Each connection adds what
// its counter grew by since it was last seen. Jobs are made in this run, so one seen for the first
// time brings its whole counter, and one whose counter went back (a job made anew at the same
// address) counts from 0. A connection that went away keeps what it brought.
class CRunBytes {
  public:
    struct Counter {
        const void* job = nullptr;  // which connection (only compared)
        int64_t bytes = 0;          // its body bytes since it started, skipped ones left out
    };
    // Takes the connections as they are now and returns the run's total.
    int64_t Update(const std::vector<Counter>& counters);
    int64_t Total() const { return m_total; }
    // The total starts again from 0; connections already seen count only what they bring after this.
    void Reset() { m_total = 0; }

  private:
    std::vector<Counter> m_last;
    int64_t m_total = 0;
};

}  // namespace wf
