// Every message between a transfer job and its download window, in one place: one enum for each
// way a message goes, and one list for each kind of window with a check that no id in it means two
// things. The socket's readiness messages are engine/async_socket.h's, the download window's own
// ui/download_window.h's.
#pragma once

#include "platform/messages.h"

namespace wf {

// ---- window -> job ----
enum WindowToJobMessage : UINT {
    MSG_JOB_GO = 2268,       // start or continue the request
    MSG_FINISH_FILE = 2291,  // the file is complete: finish it
};

// ---- a job's workers -> the job ----
enum WorkerToJobMessage : UINT {
    MSG_LOOKUP_DONE = 2282,  // the name lookup ended (wparam lookup id, lparam error)
    // the alternate measurement (engine/round_trip.h)
    MSG_MEASURE_FINISHED = 1133,  // lparam: slots measured; the measurement is over
    MSG_MEASURE_SLOT = 1134,      // wparam: the slot about to be measured
    MSG_MEASURE_PING = 1144,      // wparam: slot, lparam: its ping
};

// ---- job -> window ---- (wparam: the sender, see JobSender)
enum JobToWindowMessage : UINT {
    MSG_JOB_ENDED = 1130,          // the user chose Retry after a lookup or connect error
    MSG_JOB_STOPPED = 2224,        // connection lost before the data was complete; socket or file failed
    MSG_JOB_STATUS = 2225,         // the sender's status text changed
    MSG_BUSY_WAIT = 2232,          // sent when a wait for a busy server starts (the window ignores it)
    MSG_NEED_LOGIN = 2233,         // ask the user for a login; lparam: LoginKind
    MSG_RESUME_KNOWN = 2244,       // lparam: resuming supported (1) or not (0)
    MSG_CLOSE_WHEN_DONE = 2245,    // finishing ended and the window is to close
    MSG_JOB_FATAL = 2246,          // an error that ends the run in quiet mode
    MSG_JOB_STATE = 2247,          // lparam: state code (JobState)
    MSG_CONNECT_STARTING = 2250,   // sent before connecting (the window ignores it)
    MSG_FILE_DONE = 2251,          // the file is complete
    MSG_PAUSE_REQUEST = 2253,      // an error the user has to see; lparam 1: retry later
    MSG_SWITCH_ITEM = 2267,        // the jobs moved on to another item
    MSG_QUERY_HIDDEN2 = 2269,      // sent: a second hidden flag (always 0)
    MSG_QUERY_HIDDEN = 2270,       // sent: is the window hidden
    MSG_DROP_CONNECTION = 2275,    // this connection is not needed any more
    MSG_SINGLE_CONNECTION = 2278,  // connection 0 continues alone
    MSG_DEDUPE_SEGMENTS = 2281,    // two connections work on one segment
    MSG_DONE_CHECK_CLOSE = 2286,   // finishing ended; close only if the item says so
    MSG_PREPARED = 2287,           // prepare ended (the window ignores it)
    MSG_REFRESH_URL = 2288,        // refresh the top line and the file line
    MSG_WEB_LOGIN = 2290,          // the URL is a web-page login (the window ignores it)
    MSG_FILE_NOT_FOUND = 2292,     // the file is gone from the server
    MSG_SLOW_SINGLE = 2294,        // one segment left and it is slow
    MSG_SPEED_MEASURED = 2296,     // the sender's transfer has run long enough to have a speed
    MSG_VERIFY_FILE = 2314,        // sent after finishing: check the whole file
};

// What a job window hears besides the socket's readiness and its timers.
inline constexpr UINT kMessagesToJob[] = {
    MSG_JOB_GO,           MSG_FINISH_FILE,  MSG_LOOKUP_DONE,
    MSG_MEASURE_FINISHED, MSG_MEASURE_SLOT, MSG_MEASURE_PING,
};
static_assert(AllDistinct(kMessagesToJob));

// Every message a job sends its window.
inline constexpr UINT kMessagesToWindow[] = {
    MSG_JOB_ENDED,         MSG_JOB_STOPPED,      MSG_JOB_STATUS,       MSG_BUSY_WAIT,
    MSG_NEED_LOGIN,        MSG_RESUME_KNOWN,     MSG_CLOSE_WHEN_DONE,  MSG_JOB_FATAL,
    MSG_JOB_STATE,         MSG_CONNECT_STARTING, MSG_FILE_DONE,        MSG_PAUSE_REQUEST,
    MSG_SWITCH_ITEM,       MSG_QUERY_HIDDEN2,    MSG_QUERY_HIDDEN,     MSG_DROP_CONNECTION,
    MSG_SINGLE_CONNECTION, MSG_DEDUPE_SEGMENTS,  MSG_DONE_CHECK_CLOSE, MSG_PREPARED,
    MSG_REFRESH_URL,       MSG_WEB_LOGIN,        MSG_FILE_NOT_FOUND,   MSG_SLOW_SINGLE,
    MSG_VERIFY_FILE,       MSG_SPEED_MEASURED,
};
static_assert(AllDistinct(kMessagesToWindow));

// The sender of a job message, carried in wparam: a connection of the item (its segment number,
// 1000 + its slot while it has none, or -1), an auxiliary job (-2..-6, which this program does not
// run, so nothing comes from them), or the window itself.
struct JobSender {
    static constexpr int kNoSegment = -1;  // a connection without a segment
    static constexpr int kWindow = -99;    // the window, applying a state code of its own

    int code = kNoSegment;

    static JobSender Of(WPARAM wParam) { return {static_cast<int>(static_cast<intptr_t>(wParam))}; }
    static constexpr JobSender Window() { return {kWindow}; }
    // One of the item's connections, with or without a segment.
    constexpr bool IsConnection() const { return code >= kNoSegment; }
    // A connection the window can find by its code: a segment number, or 1000 + its slot.
    constexpr bool HasSegmentNumber() const { return code >= 0; }
    constexpr bool IsWindow() const { return code == kWindow; }
};

// State codes carried by MSG_JOB_STATE.
enum JobState : int {
    kStateTransferStarted = 0,
    kStateFinishedWithData = 1,
    kStateFinishedWithoutData = 2,
    kStateRequestStarting = 3,
    kStateConnecting = 4,
    kStateBusyWait = 5,
    kStateStopped = 6,
    kStateError = 7,
    kStateMeasuring = 10,
    kStateConnectingFrame = 11,
    kStateIdle = 12,  // nothing going on (also: a measurement is over)
};

// Timers of a job window.
enum JobTimer : UINT_PTR {
    kTimerRestart = 4,   // one shot: start the request
    kTimerLookup = 5,    // one shot: start the name lookup
    kTimerHttpRead = 7,  // speed limiter: post the HTTP read event
    kTimerFtpRead = 8,   // speed limiter: post the FTP active-data read event
    kTimerTick = 1000,   // the one-second tick
};

// lparam of MSG_PAUSE_REQUEST.
inline constexpr LPARAM kPauseNow = 0;
inline constexpr LPARAM kPauseRetryLater = 1;  // the window shows "waiting", and a run nobody attends ends resumable
// lparam of MSG_RESUME_KNOWN.
inline constexpr LPARAM kResumeUnsupported = 0;
inline constexpr LPARAM kResumeSupported = 1;
// lparam of MSG_NEED_LOGIN: whose login the prompt asks for.
enum LoginKind : LPARAM {
    kLoginHttp = 0,  // the server's realm
    kLoginFtp = 1,
};

}  // namespace wf
