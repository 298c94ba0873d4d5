#include "engine/segment_plan.h"

#include <algorithm>

#include "list/segment_map.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr int kUnknownSeconds = 999;

const PeerWork* PeerOn(const SegmentPickInputs& in, int segment) {
    for (const PeerWork& peer : in.peers)
        if (peer.segment == segment) return &peer;
    return nullptr;
}

bool Held(const SegmentPickInputs& in, int segment) {
    for (const PeerWork& peer : in.peers)
        if (peer.segment == segment && (peer.transferring || !in.moveNow)) return true;
    return false;
}

// A transferring peer on segment a that will be through with it within the neighbour's time.
bool NeighbourFinishesSoon(const SegmentPickInputs& in, int a) {
    const PeerWork* peer = PeerOn(in, a);
    return peer && peer->transferring && PeerSecondsLeft(in, a) <= kNeighbourFinishSeconds;
}

bool IsFresh(const std::vector<SegmentState>& segments) {
    return std::all_of(segments.begin(), segments.end(),
                       [](const SegmentState& s) { return !s.done && s.position == s.start; });
}

}  // namespace

std::vector<SegmentState> SegmentStates(CSegmentMap& map) {
    std::vector<SegmentState> states;
    const int n = map.SegmentCount();
    for (int i = 0; i < n; ++i)
        states.push_back({map.SegmentStart(i), map.SegmentEnd(i), map.Position(i), map.IsSegmentDone(i)});
    return states;
}

int PeerSecondsLeft(const SegmentPickInputs& in, int a) {
    const PeerWork* peer = PeerOn(in, a);
    if (!peer || peer->speedKBps <= 0 || a < 0 || a >= static_cast<int>(in.segments.size()))
        return kUnknownSeconds;
    const SegmentState& s = in.segments[static_cast<size_t>(a)];
    const double kb = static_cast<double>(std::max<int64_t>(s.end - s.position, 0)) / 1024;
    return static_cast<int>(std::min(kb / peer->speedKBps, static_cast<double>(kUnknownSeconds)));
}

int PickSegment(const SegmentPickInputs& in) {
    const std::vector<SegmentState>& segments = in.segments;
    if (segments.empty()) return 0;
    if (in.firstConnection && IsFresh(segments)) return 0;

    int started = -1;
    int runFirst = -1, runLength = 0;
    int bestFirst = -1, bestLength = 0;
    for (int i = 0; i < static_cast<int>(segments.size()); ++i) {
        const SegmentState& s = segments[static_cast<size_t>(i)];
        if (s.done || Held(in, i)) {
            runLength = 0;
            continue;
        }
        if (s.position > s.start + kStartedSegmentBytes) {
            started = i;
            break;
        }
        if (runLength++ == 0) runFirst = i;
        if (runLength > bestLength) {
            bestFirst = runFirst;
            bestLength = runLength;
        }
    }

    int choice = started;
    if (choice < 0) {
        if (bestLength == 0) return -1;
        const int e = bestFirst;
        const int l = bestLength;
        if (l == 2 && e > 0 && PeerOn(in, e - 1) && PeerOn(in, e - 1)->transferring) {
            if (NeighbourFinishesSoon(in, e - 1)) return -1;
            choice = e + 1;
        } else {
            choice = e + (l - 1) / 2 + (l >= 4 ? 1 : 0);
        }
    }
    // With two segments left, a neighbour about to finish the one below goes on into this one.
    const auto undone =
        std::count_if(segments.begin(), segments.end(), [](const SegmentState& s) { return !s.done; });
    if (choice > 0 && undone == 2 && NeighbourFinishesSoon(in, choice - 1)) return -1;
    return choice;
}

ConnectionPlan PlanConnections(const ConnectionInputs& in) {
    ConnectionPlan plan;
    // Only an item fetched whole from one server is accelerated, and only when the data block asks.
    if (in.segmented || in.torrent || !in.dataBlock || in.accelerate == 0) return plan;
    if (in.closing || in.itemSize <= 0 || in.primaryFinishing || in.segments == 0) return plan;
    // Connections work on ranges: a server that cannot resume would send each of them the whole file.
    if (!in.resumeSupported) return plan;
    if (in.quiet && in.serverBudget == 0) return plan;

    int count = BoundConnectionCount(in.requested, in);
    if (count < 1) {
        plan.reapplyUrl = true;
        count = 2;
    }
    plan.start = true;
    plan.count = count;
    return plan;
}

int BoundConnectionCount(int v, const ConnectionInputs& in) {
    int count =
        std::min(v, in.alternates > 0 ? kConnectionsPerAlternate * in.alternates : kConnectionsPerAlternate);
    int process = kProcessConnections - in.openConnections;
    if (in.quiet && in.otherWindows < kProcessConnections)
        process -= std::min(in.queuedWithoutWindow, kProcessConnections - in.otherWindows);
    process += in.occupiedSlots;
    const int server = in.serverBudget + in.occupiedSlots;
    count = std::max(1, std::min({count, process, server}));
    if (in.dataBlock && in.accelerate != 0 && v > count && in.undoneBytes > 0) {
        // The bounds above would keep a publisher's 40 to 10 while each connection is held to a pace.
        const int elsewhere = std::max(in.openConnections - in.occupiedSlots, 0);
        const int64_t shares = in.undoneBytes / kWorthwhileShareBytes;
        const int64_t wanted = std::min<int64_t>({v, kConnectionSlots - elsewhere, shares});
        count = std::max<int64_t>(count, wanted);
    }
    return std::min(count, in.undoneSegments);
}

int StartSegment(int primary, int segments, int i, int count) {
    if (primary < 0 || count <= 0) return -1;
    return primary + (segments - primary) * i / count;
}

int SpreadPrimary(const std::vector<SegmentState>& segments) {
    if (segments.empty()) return -1;
    for (size_t i = 0; i < segments.size(); ++i) {
        const SegmentState& s = segments[i];
        if (s.done || (i > 0 && s.position != s.start)) return -1;
    }
    return 0;
}

TailHandover PlanTailHandover(const std::vector<TailConnection>& connections) {
    TailHandover plan;
    int idle = -1, fastest = -1;
    for (int i = 0; i < static_cast<int>(connections.size()); ++i) {
        const TailConnection& c = connections[static_cast<size_t>(i)];
        if (c.idle && idle < 0) idle = i;
        if (c.segment >= 0 && c.transferring && c.measuredSeconds >= kSlowMirrorMeasureSeconds &&
            (fastest < 0 || c.speedKBps > connections[static_cast<size_t>(fastest)].speedKBps))
            fastest = i;
    }
    if (idle < 0 || fastest < 0) return plan;
    const double best = connections[static_cast<size_t>(fastest)].speedKBps;
    if (best <= 0) return plan;
    int slow = -1;
    double slowest = 0;
    for (int i = 0; i < static_cast<int>(connections.size()); ++i) {
        const TailConnection& c = connections[static_cast<size_t>(i)];
        // A transfer just begun has no speed yet: it is not slow.
        if (i == fastest || c.segment < 0 || !c.transferring || c.rest < kSlowTailMinBytes ||
            c.measuredSeconds < kSlowMirrorMeasureSeconds)
            continue;
        if (c.speedKBps * kSlowTailFactor >= best) continue;
        const double seconds = c.speedKBps > 0 ? static_cast<double>(c.rest) / 1024.0 / c.speedKBps : 1e9;
        if (seconds < kSlowTailMinSeconds) continue;
        if (slow < 0 || seconds > slowest) {
            slow = i;
            slowest = seconds;
        }
    }
    if (slow < 0) return plan;
    plan.from = slow;
    plan.to = idle;
    plan.mirror = connections[static_cast<size_t>(fastest)].url;
    return plan;
}

MirrorMove PlanSlowMirrorMove(const std::vector<TailConnection>& connections) {
    MirrorMove plan;
    auto measured = [](const TailConnection& c) {
        return c.segment >= 0 && c.transferring && c.measuredSeconds >= kSlowMirrorMeasureSeconds;
    };
    std::vector<double> speeds;
    for (const TailConnection& c : connections)
        if (measured(c)) speeds.push_back(c.speedKBps);
    if (speeds.size() < 2) return plan;
    std::sort(speeds.begin(), speeds.end());
    const double median = speeds[speeds.size() / 2];
    if (median <= 0) return plan;
    int slow = -1;
    for (int i = 0; i < static_cast<int>(connections.size()); ++i) {
        const TailConnection& c = connections[static_cast<size_t>(i)];
        if (!measured(c) || c.rest < kSlowTailMinBytes || c.speedKBps >= median * kSlowMirrorShare) continue;
        if (slow < 0 || c.speedKBps < connections[static_cast<size_t>(slow)].speedKBps) slow = i;
    }
    if (slow < 0) return plan;
    const TailConnection& from = connections[static_cast<size_t>(slow)];
    auto carried = [&](const std::string& url) {
        return std::count_if(connections.begin(), connections.end(),
                             [&](const TailConnection& c) { return !c.url.empty() && EqualsNoCase(c.url, url); });
    };
    int64_t fewest = -1;
    for (const TailConnection& c : connections) {
        if (!measured(c) || c.speedKBps * 2 < median || c.url.empty() || EqualsNoCase(c.url, from.url)) continue;
        const int64_t n = carried(c.url);
        if (n >= from.limit || (fewest >= 0 && n >= fewest)) continue;
        fewest = n;
        plan.mirror = c.url;
    }
    if (fewest >= 0) plan.from = slow;
    return plan;
}

}  // namespace wf
