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

}  // namespace wf
