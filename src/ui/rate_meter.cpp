#include "ui/rate_meter.h"

#include <algorithm>
#include <cmath>

namespace wf {

void CRateMeter::Add(uint64_t nowMs, int64_t runBytes) {
    if (!m_samples.empty() && (runBytes < m_samples.back().second || nowMs < m_samples.back().first))
        m_samples.clear();
    // Until the first bytes come there is nothing to measure from: the wait for the server is no
    // part of its speed.
    if (m_samples.empty() && runBytes <= 0) return;
    m_samples.emplace_back(nowMs, runBytes);
    // The oldest sample kept is the last one at or before the window's start, so the rate spans the
    // whole window once there is one.
    while (m_samples.size() > 2 && m_samples[1].first + kWindowMs <= nowMs) m_samples.pop_front();
}

double CRateMeter::BytesPerSecond() const {
    if (m_samples.size() < 2) return 0;
    const auto& [firstMs, firstBytes] = m_samples.front();
    const auto& [lastMs, lastBytes] = m_samples.back();
    const uint64_t span = lastMs - firstMs;
    if (span < kLeastSpanMs) return 0;
    return static_cast<double>(lastBytes - firstBytes) * 1000.0 / static_cast<double>(span);
}

int64_t CRateMeter::SecondsLeft(int64_t remaining) const {
    const double rate = BytesPerSecond();
    if (rate <= 0) return -1;
    if (remaining <= 0) return 0;
    const double seconds = std::ceil(static_cast<double>(remaining) / rate);
    return static_cast<int64_t>(std::min(seconds, 2'147'483'647.0));
}

int64_t CRunBytes::Update(const std::vector<Counter>& counters) {
    std::vector<Counter> now;
    now.reserve(counters.size());
    for (const Counter& c : counters) {
        const int64_t bytes = std::max<int64_t>(c.bytes, 0);
        auto seen =
            std::find_if(m_last.begin(), m_last.end(), [&c](const Counter& l) { return l.job == c.job; });
        const int64_t before = seen == m_last.end() || seen->bytes > bytes ? 0 : seen->bytes;
        m_total += bytes - before;
        now.push_back({c.job, bytes});
    }
    m_last = std::move(now);
    return m_total;
}

}  // namespace wf
