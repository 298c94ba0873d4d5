// The decisions about an item's connections, as plain functions of plain inputs: which segment a
// connection takes, and how many connections an item gets. The callers (a job, the download window)
// gather the inputs from the segment map, the peers and the settings, and act on the answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wf {

class CSegmentMap;

// ---- Which segment a connection takes ----

struct SegmentState {
    int64_t start = 0;     // the segment's first byte
    int64_t end = 0;       // one past its last byte
    int64_t position = 0;  // the next byte to write for it
    bool done = false;
};

// The segments of a map as the pick needs them (empty for a map without segments).
std::vector<SegmentState> SegmentStates(CSegmentMap& map);

// One of the item's other connections.
struct PeerWork {
    int segment = -1;
    bool transferring = false;  // connected, and bytes have arrived
    double speedKBps = 0;       // its current speed
};

struct SegmentPickInputs {
    std::vector<SegmentState> segments;  // empty: the item has no segments
    std::vector<PeerWork> peers;
    bool firstConnection = false;  // the item's connection in slot 0
    bool moveNow = false;          // the job moves at once: only a transferring peer holds a segment
};

// A segment this far past its start has been started and is always resumed first.
inline constexpr int64_t kStartedSegmentBytes = 4000;
// A neighbour that finishes within this many seconds is left to do the rest alone.
inline constexpr int kNeighbourFinishSeconds = 60;

// Seconds until the peer on segment a reaches its end at its current speed; 999 when no peer has
// segment a or its speed is 0.
int PeerSecondsLeft(const SegmentPickInputs& in, int a);

// The segment the connection takes: 0 for an item without segments, and for the first connection
// on a fresh map; else the first free segment already started, else the middle of the longest run
// of free segments (the lower part is left to the connection working up to it). -1: nothing to do
// (every segment is done or held, or a neighbour finishes the rest alone).
int PickSegment(const SegmentPickInputs& in);

// ---- How many connections an item gets ----

struct ConnectionInputs {
    // the acceleration decision
    bool dataBlock = false;  // the run has a data block
    int accelerate = 0;      // its [Tote] Accelerate
    int requested = 2;       // its [Tote] Connections
    bool segmented = false;
    bool torrent = false;
    // the start of the connections
    bool closing = false;           // the window is closing
    int64_t itemSize = 0;           // 0: unknown
    bool primaryFinishing = false;  // connection 0 is finishing the file
    bool resumeSupported = false;   // the server answers ranges
    bool quiet = false;
    int alternates = 0;  // alternate URLs of the item, 0 when it has none
    // Both budgets count this item's own connections as used; they are given back (occupiedSlots).
    int openConnections = 1;  // connections open in the process
    int serverBudget = 19;    // 20 minus the connections open to the item's servers
    int occupiedSlots = 1;
    int otherWindows = 0;         // download windows besides this one
    int queuedWithoutWindow = 0;  // items waiting for a window (quiet mode)
    // The map's segments, or those the file is about to be cut into (0: too small to cut), and how
    // many of them are not done.
    int segments = 0;
    int undoneSegments = 0;
    int64_t undoneBytes = 0;  // bytes of the file still to come (0: not known)
};

// Bounds of the count.
inline constexpr int kConnectionsPerAlternate = 10;
inline constexpr int kProcessConnections = 20;
// Connection slots of one item.
inline constexpr int kConnectionSlots = 40;
// Beyond those bounds a publisher's count is met while every connection still has this much of the
// file to fetch: on servers that hold each connection to a pace, each one more brings the end sooner.
inline constexpr int64_t kWorthwhileShareBytes = 1024 * 1024;

struct ConnectionPlan {
    bool start = false;       // false: the item keeps the connections it has
    int count = 1;            // the connections the item gets, slot 0 included
    bool reapplyUrl = false;  // no segment was left undone: the item's URL and login apply anew
};

ConnectionPlan PlanConnections(const ConnectionInputs& in);

// A requested count v bounded for the item: at most 10 per alternate URL (10 without alternates),
// the process's and the servers' budgets, at least 1, and never more than the undone segments.
// 0 when no segment is left undone. When the data block asks for acceleration, v beyond those
// bounds is met up to the item's connection slots (less what other windows of the process use)
// as long as each connection has kWorthwhileShareBytes of the undone bytes.
int BoundConnectionCount(int v, const ConnectionInputs& in);

// The segment connection i of count starts on, when connection 0 keeps segment primary of a map
// of segments: the undone rest is shared out evenly above it. -1 when connection 0 has no segment
// of its own (an item already segmented): the connection picks a free one itself.
int StartSegment(int primary, int segments, int i, int count);

// For an item already cut into segments, the segment connection 0 keeps while the new ones are
// spread evenly above it, as for a map just made: 0 while nothing is done and no segment but the
// first has bytes. -1 otherwise: each new connection picks a free segment itself. (Picking one by
// one halves the largest gap each time, so 10 connections on a fresh map would get ranges of
// 1/8 and 1/16 of the file and the short ones would sit idle at the end.)
int SpreadPrimary(const std::vector<SegmentState>& segments);

// ---- The slow tail of a segment ----

// One connection of the item, as the handover of a slow tail sees it.
struct TailConnection {
    bool idle = false;  // no segment and no connection: free to help
    int segment = -1;   // the undone segment it holds, -1 for none
    bool transferring = false;
    double speedKBps = 0;
    int64_t rest = 0;  // bytes of that segment still to come
    std::string url;   // the mirror it fetches from
    double measuredSeconds = 0;  // how long its current transfer has been measured
    int limit = kConnectionsPerAlternate;  // its per-alternate limit
};

// A connection this much slower than the fastest one is helped out...
inline constexpr double kSlowTailFactor = 2.0;
// ...when at least this much of its segment is left, and it would still need this long for it.
inline constexpr int64_t kSlowTailMinBytes = 64 * 1024;
inline constexpr double kSlowTailMinSeconds = 4.0;

struct TailHandover {
    int from = -1;       // the slow connection (index into the inputs); it stops where it is
    int to = -1;         // the idle one that fetches the rest of the segment
    std::string mirror;  // the mirror the helper fetches from (the fastest connection's)
};

// When a connection is idle and another is still fetching a segment at less than half the speed
// of the fastest transferring one (both measured long enough to have a speed), the rest of that segment goes to the idle connection, on the
// fastest one's mirror: the slow one keeps the bytes it has and stops there. Of several slow ones
// the one with the longest time left is helped. from/to -1: nothing to hand over.
TailHandover PlanTailHandover(const std::vector<TailConnection>& connections);

// ---- A connection on a slow mirror ----

// A connection is measured once its transfer has run this long (short: a connection taken for
// slow and moved only goes on from a mirror measured fast)...
inline constexpr double kSlowMirrorMeasureSeconds = 0.5;
// ...and its mirror is slow when it brings less than this share of the median measured speed.
inline constexpr double kSlowMirrorShare = 0.25;

struct MirrorMove {
    int from = -1;       // the connection that moves (index into the inputs), -1 for none
    std::string mirror;  // the mirror it goes on from
};

// A measured connection far slower than the median of the measured ones (the faster of two when
// only two are measured) keeps its segment and the bytes it has, and goes on from the mirror of a
// fast connection (one at least half the median) carrying the fewest connections, below the moving
// connection's per-alternate limit. The slowest one moves first, one a call; a mirror list with no
// room leaves it where it is. Unlike the slow tail this does not wait for an idle connection: a
// slow mirror met at the start would otherwise hold its connections for the whole file.
MirrorMove PlanSlowMirrorMove(const std::vector<TailConnection>& connections);

}  // namespace wf
