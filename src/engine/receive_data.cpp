#include "engine/receive_data.h"

#include <algorithm>
#include <atomic>

namespace wf {

namespace {

std::atomic<int64_t> g_speedLimit{0};
std::atomic<int64_t> g_bytesThisSecond{0};

}  // namespace

void SetSpeedLimit(int64_t bytesPerSecond) {
    g_speedLimit = bytesPerSecond;
}
int64_t SpeedLimit() {
    return g_speedLimit.load();
}
int64_t BytesThisSecond() {
    return g_bytesThisSecond.load();
}
void AddBytesThisSecond(int64_t n) {
    g_bytesThisSecond += n;
}
void ResetBytesThisSecond() {
    g_bytesThisSecond = 0;
}

ReadSize ChooseReadSize(const ReadSizeInputs& in) {
    size_t normal = kReadBlock;
    if (in.segmented && in.segmentSize > 10 && in.segmentSize - 10 < static_cast<int64_t>(kReadBlock))
        normal = static_cast<size_t>(in.segmentSize - 10);
    if (!in.ftp && in.chunked) return {kReadBlock, false, true};
    if (in.keepAlive || (!in.ftp && in.status != 200 && in.status != 206)) return {kReadBlock, false, true};
    if ((in.secondsLeft >= 1 && in.secondsLeft <= 14) ||
        (in.expected > 0 && in.expected - in.received < 50000))
        return {normal, false, true};
    if (in.limit <= 0 || in.limit - in.bytesThisSecond > 31999) return {normal, false, in.limit <= 0};
    if (in.bytesThisSecond <= in.limit) {
        int64_t budget = (in.limit - in.bytesThisSecond) / 8;
        budget = std::max<int64_t>(budget, in.ftp ? 1 : 5);
        return {std::min(static_cast<size_t>(budget), normal), false, false};
    }
    return {0, true, false};
}

}  // namespace wf
