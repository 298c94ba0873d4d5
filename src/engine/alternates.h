// The decisions about an item's alternates (mirrors), as plain functions of plain inputs: which
// alternate a new connection takes, which one a job switches to, when the list is re-ordered by
// round trip and whether the job then moves, the fastest alternate by speed, and how many
// connections may share one alternate. The callers (a job, the download window) gather the inputs
// from the item and its peers under the item's group lock and act on the answers on the UI thread.
//
// Slot order is significant: the list is kept fastest first.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/round_trip.h"

namespace wf {

class DownloadItem;

inline constexpr int kAlternateSlots = 16;

struct AlternateSlot {
    std::string url;  // "" marks a free slot
    std::string user;
    std::string password;
    int ping = 10000;        // milliseconds, or the special values of engine/round_trip.h
    int speed = 0;           // KB per second last seen on it
    int64_t switchTick = 0;  // milliseconds of the last switch to it, 0 for never
};

using AlternateSlots = std::array<AlternateSlot, kAlternateSlots>;

// The item's slots (stored URLs as they are, logins, measurements) and back. Writing marks the item
// changed. Call on the UI thread.
AlternateSlots ReadAlternates(const DownloadItem& item);
void WriteAlternates(DownloadItem& item, const AlternateSlots& slots);

// Non-empty slots.
int CountAlternates(const AlternateSlots& slots);

// The first slot whose URL equals url exactly, -1 when none (a job's alternate index, looked up
// whenever it stores its speed), and the last such slot (where a switch starts from).
int FindAlternate(const AlternateSlots& slots, std::string_view url);
int FindLastAlternate(const AlternateSlots& slots, std::string_view url);

// What a measurement needs of the slots: each non-empty slot with the host and port of its URL
// (slots whose URL does not split are left out).
std::vector<RoundTripTarget> RoundTripTargets(const AlternateSlots& slots);

// ---- Connections per alternate ----

// How many connections of the item may use one alternate: 2 for the item's first connection, 10
// for connections the window adds, 1 when the window set none.
enum class ConnectionOrigin { First, AddedByWindow, Unset };
int PerAlternateLimit(ConnectionOrigin origin);
// The limit of a connection the window adds when the item is to have connections in all over
// alternates URLs (1 for none): enough for them to share the URLs out, at least the usual 10.
int AddedConnectionLimit(int connections, int alternates);

// A URL is saturated when at least limit of the peers' URLs equal it (ignoring case).
bool IsSaturated(std::string_view url, const std::vector<std::string>& peerUrls, int limit);

// ---- A new connection ----

struct NewConnectionInputs {
    AlternateSlots slots;
    std::vector<std::string> peerUrls;  // URLs of the item's other connections
    int limit = 1;                      // the job's per-alternate limit
    bool segmented = false;
    bool hasAlternates = false;  // the item's has-alternates mark
    int connectionCount = 1;     // the connections the window wants for the item
};

// The slot a new connection takes: first an unused, plain (not https, not ".torrent") alternate,
// then the one that is not saturated and carries the fewest connections (the first of those), so
// connections spread evenly over the alternates. kKeepUrl: none, but a segmented item without alternates whose
// limit allows all its connections keeps the job's URL. -1: nothing (the job does not start).
inline constexpr int kKeepUrl = -2;
int ChooseAlternateForNewConnection(const NewConnectionInputs& in);

// ---- Switching after a failure ----

struct SwitchInputs {
    AlternateSlots slots;
    std::string jobUrl;
    std::vector<std::string> peerUrls;
    int limit = 1;
    bool findFastest = true;  // FMLFindFastest
    uint32_t random = 0;      // a fresh random number per call
    bool segmented = false;
};

// The slot a job switches to, -1 when there is none. From the job's slot (the last one holding its
// URL): with findFastest, six times in ten (random % 10 <= 5) the look goes backward to faster
// slots, else (and always from slot 0) forward; then forward from the next slot; then the first
// usable slot from the start. Candidates are non-empty, not ".torrent" and not saturated; a
// segmented item never takes a saturated one.
int PickSwitchAlternate(const SwitchInputs& in);

// The slot a job fetches a failed piece again from, at once: a non-empty, not ".torrent" URL none
// of failedUrls (the mirrors that served the piece bad bytes, any case) carrying the fewest of the
// peers' connections (the first of those). The per-alternate limit does not apply: the connection
// exists already and only moves. -1 when every mirror failed the piece.
int PickRefetchAlternate(const AlternateSlots& slots, const std::vector<std::string>& peerUrls,
                         const std::vector<std::string>& failedUrls);

// With no slot to switch to, a segmented item's job waits like a busy server while the item wants
// fewer connections than its alternates can carry (alternates x limit when the job has a limit);
// otherwise the connection is dropped.
bool WaitInsteadOfDrop(int connectionCount, int alternates, int limit);

// The previous switch to the slot was less than busyPauseSeconds ago: the whole list was tried
// within one pause, so the ticks are cleared and the job waits like a busy server. Ticks of 0
// (never switched) are never recent.
bool SwitchedTooRecently(int64_t lastSwitchTick, int64_t nowTick, int busyPauseSeconds);

// ---- The fastest by speed ----

// The slot whose speed beats the job's slot by half again (the first one above 1.5 x, then any later
// one faster still); -1 when none does, or the best holds the job's own URL.
int FastestAlternate(const AlternateSlots& slots, std::string_view jobUrl);

// ---- Re-ordering by round trip ----

// Duplicates (a later slot with an earlier slot's URL) are emptied with ping 7001, the slots sorted
// by ping, smallest first, empty slots last; every empty slot ends with ping 10000 and speed 0.
// Logins travel with their URLs; the order of equal pings is kept.
AlternateSlots ReorderByPing(const AlternateSlots& slots);

// After a measurement, the job stays on its alternate when its ping is below 1.25 x the best ping or
// below 100 ms; otherwise it moves.
bool StayAfterMeasurement(int currentPing, int bestPing);

// The slot a job moves to after a re-ordered list: the first non-empty slot that is not saturated,
// -1 when none.
int FirstUsableAlternate(const AlternateSlots& slots, const std::vector<std::string>& peerUrls, int limit);

}  // namespace wf
