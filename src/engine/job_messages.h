// Every message between a transfer job and its download window, in one place. In every message a
// job sends, wparam names the sender: its segment number (0 or more), an auxiliary code (-2..-6),
// -99 for the window itself, or -10 for completion the window noticed on its own.
#pragma once

#include "platform/messages.h"

namespace wf {

enum JobMessage : UINT {
    // ---- window -> job ----
    MSG_JOB_GO = 2268,        // start or continue the request
    MSG_FINISH_FILE = 2291,   // the file is complete: finish it
    MSG_STOP_JOB = 2310,      // stop; lparam 1: then send MSG_DROP_CONNECTION

    // ---- job -> itself ----
    MSG_LOOKUP_DONE = 2282,   // the name lookup ended (wparam lookup id, lparam error)
    MSG_SET_STATUS = 1096,    // lparam: text; wparam 1: also send MSG_JOB_STATUS, else log it as sent
    MSG_FTP_PROTECTION = 1097,
    // alternate measurement worker -> its job (engine/round_trip.h)
    MSG_MEASURE_FINISHED = 1133,  // lparam: slots measured; the measurement is over
    MSG_MEASURE_SLOT = 1134,      // wparam: the slot about to be measured
    MSG_MEASURE_PING = 1144,      // wparam: slot, lparam: its ping

    // ---- job -> window ----
    MSG_JOB_ENDED = 1130,           // the user chose Retry after a lookup or connect error
    MSG_NET_CHANGED = 1133,         // (at the window) re-read the fastest-mirror settings
    MSG_JOB_STOPPED = 2224,         // connection lost before the data was complete; socket or file failed
    MSG_JOB_STATUS = 2225,          // the sender's status text changed
    MSG_BUSY_WAIT = 2232,           // sent when a wait for a busy server starts (the window ignores it)
    MSG_NEED_LOGIN = 2233,          // ask the user for a login
    MSG_RESUME_KNOWN = 2244,        // lparam: resuming supported (1) or not (0)
    MSG_CLOSE_WHEN_DONE = 2245,     // finishing ended and the window is to close
    MSG_JOB_FATAL = 2246,           // an error that ends the run in quiet mode
    MSG_JOB_STATE = 2247,           // lparam: state code (JobState)
    MSG_CONNECT_STARTING = 2250,    // sent before connecting (the window ignores it)
    MSG_FILE_DONE = 2251,           // the file is complete
    MSG_PAUSE_REQUEST = 2253,       // an error the user has to see; lparam 1: retry later
    MSG_SWITCH_ITEM = 2267,         // the jobs moved on to another item
    MSG_QUERY_HIDDEN2 = 2269,       // sent: a second hidden flag (always 0)
    MSG_QUERY_HIDDEN = 2270,        // sent: is the window hidden
    MSG_COLLAPSE_TO_ONE = 2272,     // keep only the sender
    MSG_DROP_CONNECTION = 2275,     // this connection is not needed any more
    MSG_SWITCH_MIRROR = 2276,       // lparam: alternate number
    MSG_SINGLE_CONNECTION = 2278,   // connection 0 continues alone
    MSG_AUX_DONE = 2279,            // wparam -5: the site-login job has finished
    MSG_DEDUPE_SEGMENTS = 2281,     // two connections work on one segment
    MSG_DONE_CHECK_CLOSE = 2286,    // finishing ended; close only if the item says so
    MSG_PREPARED = 2287,            // prepare ended (the window ignores it)
    MSG_REFRESH_URL = 2288,         // refresh the top line and the file line
    MSG_WEB_LOGIN = 2290,           // the URL is a web-page login (the window ignores it)
    MSG_FILE_NOT_FOUND = 2292,
    MSG_SLOW_SINGLE = 2294,         // one segment left and it is slow
    MSG_VERIFY_FILE = 2314,         // sent after finishing: check the whole file
    MSG_PAUSE_REQUEST2 = 1303,      // a second id of MSG_PAUSE_REQUEST

    // ---- job -> window: ids the window accepts and does nothing with (as it does with
    // MSG_CONNECT_STARTING, MSG_PREPARED and MSG_WEB_LOGIN) ----
    MSG_IGNORED_1093 = 1093,
    MSG_IGNORED_1302 = 1302,
    MSG_IGNORED_2248 = 2248,
    MSG_IGNORED_2252 = 2252,
    MSG_IGNORED_2271 = 2271,
    MSG_IGNORED_2273 = 2273,
    MSG_IGNORED_2274 = 2274,
    MSG_IGNORED_2280 = 2280,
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
    kStateMeasured = 12,
};

// Timers of a job window.
enum JobTimer : UINT_PTR {
    kTimerRestart = 4,      // one shot: start the request
    kTimerLookup = 5,       // one shot: start the name lookup
    kTimerHttpRead = 7,     // speed limiter: post the HTTP read event
    kTimerFtpRead = 8,      // speed limiter: post the FTP active-data read event
    kTimerFtpWrite = 9,     // speed limiter: post the FTP active-data write event
    kTimerSecure = 12,      // keeps the loop turning for a secure data connection
    kTimerTick = 1000,      // the one-second tick
};

// Senders that are not connections of the item.
enum : int {
    kSenderMirrorSearch = -2,
    kSenderSiteLogin = -5,
    kSenderTracker = -6,
    kSenderWindow = -99,
    kSenderProgress = -10,
};

// lparam of MSG_PAUSE_REQUEST.
inline constexpr LPARAM kPauseNow = 0;
inline constexpr LPARAM kPauseRetryLater = 1;  // the window shows "waiting", and a run nobody attends ends resumable
// lparam of MSG_RESUME_KNOWN.
inline constexpr LPARAM kResumeUnsupported = 0;
inline constexpr LPARAM kResumeSupported = 1;

}  // namespace wf
