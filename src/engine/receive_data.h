// Receiving body data: how much one read takes (where the process-wide speed limit acts) and the
// byte count of the current second that all jobs share. The job's own receiving steps (OnBodyData,
// DrainClosedSocket) are members of CWFInternet and live in transfer_job_receive.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wf {

// One read takes at most this much while a speed limit or a short segment decides the size.
inline constexpr size_t kReadBlock = 32000;
// Without a limit a read takes a large, page-sized block: fewer reads and fewer, larger writes to
// the file, and nothing a user or a server sees changes. The receive buffer has two bytes more.
inline constexpr size_t kBigReadBlock = 256 * 1024;
inline constexpr size_t kReceiveBufferBytes = kBigReadBlock + 2;
// Without a limit a readiness event reads until nothing is waiting, but at most this many blocks,
// so one fast connection cannot keep the other windows and jobs waiting.
inline constexpr int kMaxReadsPerEvent = 8;

// Bytes per second for all jobs together; 0 or less means no limit.
void SetSpeedLimit(int64_t bytesPerSecond);
int64_t SpeedLimit();
// Bytes read by all jobs since the download window's one-second tick last reset the count.
int64_t BytesThisSecond();
void AddBytesThisSecond(int64_t n);
void ResetBytesThisSecond();

struct ReadSizeInputs {
    bool ftp = false;
    bool chunked = false;
    bool keepAlive = false;
    int status = 200;         // HTTP status of the response being read
    int64_t secondsLeft = 0;  // the job's estimate
    int64_t expected = 0;     // bytes announced for this request, 0 when unknown
    int64_t received = 0;     // bytes of it already in
    bool segmented = false;
    int64_t segmentSize = 0;
    int64_t limit = 0;            // SpeedLimit()
    int64_t bytesThisSecond = 0;  // BytesThisSecond()
};

struct ReadSize {
    size_t bytes = 0;   // 0: read nothing now
    bool wait = false;  // over the limit: start the limiter timer and read when it fires
    // The limit does not apply to this read: the caller may read again at once while data waits.
    bool unlimited = false;
};

ReadSize ChooseReadSize(const ReadSizeInputs& in);

}  // namespace wf
