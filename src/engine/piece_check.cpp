#include "engine/piece_check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/app_name.h"
#include "engine/item_errors.h"
#include "list/segment_map.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "res/strings.h"
#include "util/encoding.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr size_t kReadBlock = 64 * 1024;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string First10(std::string_view text) {
    return std::string(text.substr(0, std::min<size_t>(10, text.size())));
}

DigestKind DigestOf(PieceHashKind kind) {
    return kind == PieceHashKind::Md5 ? DigestKind::Md5 : DigestKind::Sha1;
}

// The piece each job writes and the worker hashing it (none: the piece has no checksum).
struct PieceTrail {
    int piece = -1;
    std::string path;
    PieceHashKind kind = PieceHashKind::None;
    std::unique_ptr<CGrowingHash> hash;
};
std::mutex g_trailsMutex;
std::map<const void*, PieceTrail>& Trails() {
    static std::map<const void*, PieceTrail> trails;
    return trails;
}

}  // namespace

// ---- The stored value ----

PieceChecksumParse ParsePieceChecksum(std::string_view text) {
    PieceChecksumParse r;
    std::string value = Trim(text);
    if (value.empty()) return r;
    if (!std::all_of(value.begin(), value.end(), IsHexDigit)) {
        r.ok = false;
        r.error = "it is not a hexadecimal digest";
        return r;
    }
    if (value.size() > 40) {
        r.ok = false;
        r.error = "it is longer than a SHA-1 digest";
        return r;
    }
    r.value.kind = value.size() == 32 ? PieceHashKind::Md5 : PieceHashKind::Sha1;
    r.value.hex = ToUpper(value);
    return r;
}

std::string CheckPieceChecksums(const CSegmentMap& map, std::string_view fileName) {
    for (int i = 0; i < kMaxSegments; ++i) {
        std::string value = map.PieceChecksum(i);
        if (value.empty()) continue;
        PieceChecksumParse p = ParsePieceChecksum(value);
        if (p.ok) continue;
        // The value is shown cut short and cleaned: it came from a file anyone may have written.
        return ApplyAppName(
            FillArgs(LoadString(IDS_PIECE_CHECKSUM_REFUSED),
                     {std::to_string(i), OneLineCause(fileName, 120), OneLineCause(value, 48), p.error}));
    }
    return {};
}

bool PieceDigestMatches(const PieceChecksum& want, std::string_view digestHex) {
    switch (want.kind) {
        case PieceHashKind::None:
            return true;
        case PieceHashKind::Md5:
            return digestHex.size() == 32 && DigestTextEquals(want.hex, digestHex);
        case PieceHashKind::Sha1:
            if (digestHex.size() != 40 || want.hex.empty() || want.hex.size() > 40) return false;
            return DigestTextEquals(want.hex, digestHex.substr(0, want.hex.size()));
    }
    return false;
}

// ---- Hashing ----

void CPieceHasher::Begin(int piece, int64_t start, int64_t end, PieceHashKind kind) {
    m_piece = piece;
    m_start = start;
    m_end = std::max(start, end);
    m_next = start;
    m_inOrder = true;
    m_kind = kind;
    m_digest.Begin(DigestOf(kind));
}

void CPieceHasher::Feed(int64_t offset, const void* data, size_t size) {
    if (m_piece < 0 || size == 0) return;
    const int64_t writeEnd = offset + static_cast<int64_t>(size);
    if (writeEnd <= m_start || offset >= m_end) return;  // wholly outside the piece
    if (!m_inOrder) return;
    // A write may begin in the piece before (a job running on into this one). Any other write that
    // does not continue at m_next is a gap or bytes written again: the running hash no longer tells.
    const bool continues = offset == m_next || (offset < m_start && m_next == m_start);
    if (!continues) {
        m_inOrder = false;
        return;
    }
    const int64_t from = std::max(offset, m_next);
    const int64_t to = std::min(writeEnd, m_end);
    if (to <= from) return;
    const char* p = static_cast<const char*>(data) + (from - offset);
    const size_t n = static_cast<size_t>(to - from);
    m_digest.Add(p, n);
    m_next = to;
}

std::string CPieceHasher::DigestHex() {
    if (!Complete()) return {};
    return HexUpper(m_digest.Finish());
}

PieceHashResult HashFileRange(const std::string& path, int piece, int64_t start, int64_t end,
                              PieceHashKind kind, const std::atomic<bool>* cancel) {
    PieceHashResult r;
    r.piece = piece;
    CDigest digest(DigestOf(kind));
    auto add = [&](const char* p, size_t n) {
        digest.Add(p, n);
        r.bytesRead += static_cast<int64_t>(n);
    };
    const int64_t want = std::max<int64_t>(0, end - start);
    const FileHandle fd = OpenFile(path, kOpenRead);
    if (fd != kNoFile) {
        std::vector<char> buffer(kReadBlock);
        while (r.bytesRead < want) {
            if (cancel && cancel->load()) {
                r.cancelled = true;
                break;
            }
            size_t ask = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(buffer.size()), want - r.bytesRead));
            const int64_t got = ReadFileAt(fd, buffer.data(), ask, start + r.bytesRead);
            if (got <= 0) break;  // the file ends, or it cannot be read: what was read counts
            add(buffer.data(), static_cast<size_t>(got));
        }
        CloseFile(fd);
    }
    r.complete = !r.cancelled && r.bytesRead == want;
    r.digestHex = HexUpper(digest.Finish());
    return r;
}

void FollowPieceWrite(const void* job, const CSegmentMap& map, int piece, const std::string& path,
                      int64_t writtenUpTo) {
    std::lock_guard<std::mutex> lock(g_trailsMutex);
    PieceTrail& trail = Trails()[job];
    if (trail.piece != piece || trail.path != path) {
        trail.hash.reset();
        trail.piece = piece;
        trail.path = path;
        const PieceChecksumParse parsed = ParsePieceChecksum(map.PieceChecksum(piece));
        trail.kind = parsed.ok ? parsed.value.kind : PieceHashKind::None;
        if (trail.kind != PieceHashKind::None)
            trail.hash = std::make_unique<CGrowingHash>(path, map.SegmentStart(piece), map.SegmentEnd(piece),
                                                        DigestOf(trail.kind));
    }
    if (trail.hash) trail.hash->Allow(writtenUpTo);
}

PieceHashResult HashWrittenPiece(const void* job, const std::string& path, int piece, int64_t start,
                                 int64_t end, PieceHashKind kind) {
    std::unique_ptr<CGrowingHash> hash;
    {
        std::lock_guard<std::mutex> lock(g_trailsMutex);
        auto it = Trails().find(job);
        if (it != Trails().end()) {
            PieceTrail& t = it->second;
            if (t.hash && t.piece == piece && t.path == path && t.kind == kind && t.hash->Start() == start &&
                t.hash->End() == end)
                hash = std::move(t.hash);
            // The next write into the piece (a refetch) follows it afresh.
            Trails().erase(it);
        }
    }
    if (!hash) return HashFileRange(path, piece, start, end, kind);
    const GrowingHashResult g = hash->Finish(end);
    PieceHashResult r;
    r.piece = piece;
    r.bytesRead = g.bytesRead;
    r.complete = g.opened && g.complete;
    r.digestHex = g.opened ? HexUpper(g.digest) : HexUpper(CDigest(DigestOf(kind)).Finish());
    return r;
}

void ForgetPieceWrites(const void* job) {
    std::unique_ptr<CGrowingHash> hash;
    std::lock_guard<std::mutex> lock(g_trailsMutex);
    auto it = Trails().find(job);
    if (it == Trails().end()) return;
    hash = std::move(it->second.hash);
    Trails().erase(it);
}

bool CPieceHashWorker::Start(std::string path, int piece, int64_t start, int64_t end, PieceHashKind kind,
                             Done done) {
    return m_worker.Start([path = std::move(path), piece, start, end, kind,
                           done = std::move(done)](const CCancellableWorker::Token& token) {
        PieceHashResult r = HashFileRange(path, piece, start, end, kind, token.Flag());
        if (!token.Cancelled()) {
            // Runs on the UI thread; Cancel (also on the UI thread) sets the token before it could run.
            EventLoop::Instance().Defer([token, r, done] {
                if (!token.Cancelled() && done) done(r);
            });
        }
    });
}

// ---- After a failed piece ----

int CPieceFailureCounts::Add(int piece) {
    if (piece < 0 || piece >= kMaxSegments) return 0;
    return ++m_counts[static_cast<size_t>(piece)];
}

int CPieceFailureCounts::Count(int piece) const {
    if (piece < 0 || piece >= kMaxSegments) return 0;
    return m_counts[static_cast<size_t>(piece)];
}

PieceFailurePlan PlanPieceFailure(const PieceFailureInputs& in) {
    PieceFailurePlan p;
    p.resetTo = static_cast<int64_t>(std::max(0, in.piece)) * std::max<int64_t>(0, in.segmentSize);
    // A mirror that has not failed it fetches it again; the one that served bad bytes goes, unless
    // it is the last.
    p.switchAlternate = in.untriedMirrors > 0;
    p.dropAlternate = in.otherAlternates > 0 && in.alternateSlot >= 0;
    // The item stops only when no mirror is left to try: a lone server gets a few tries (bytes can
    // be damaged on the way), several mirrors one each.
    p.stopItem = in.untriedMirrors <= 0 && (in.pieceFailures >= kMaxPieceFailures || in.failedMirrors >= 2);
    // The way out for a file that was updated on the server: offered before the item would stop,
    // never while a good mirror may still serve the piece.
    p.ask = !in.quiet && in.untriedMirrors <= 0 && (in.jobFailures >= kAskAfterJobFailures || p.stopItem);
    p.openHelp = p.ask && !in.helpOpenedForItem;
    return p;
}

PieceAnswerOutcome ApplyChecksumAnswer(const PieceFailurePlan& plan, bool asked, bool answeredYes) {
    PieceAnswerOutcome o;
    if (asked && answeredYes) {
        o.clearChecksums = true;
        o.acceptPiece = true;
        return o;
    }
    o.stopItem = plan.stopItem;
    o.refetch = !plan.stopItem;
    return o;
}

std::string PieceStopError(int piece, int failures) {
    return ErrorWithCause("ERR:Checksum: ", "piece " + std::to_string(piece) + " failed its checksum " +
                                                std::to_string(failures) + " times; the file is kept");
}

std::string PieceDoneLogLine(int piece) {
    return "Piece " + std::to_string(piece) + " Done";
}

std::string PieceMatchLogLine(int piece, std::string_view wanted) {
    return "Piece " + std::to_string(piece) + " Done, Checksums Match: " + First10(wanted) + "...";
}

std::string PieceFailedLogLine(int piece, std::string_view digestHex, std::string_view wanted) {
    return "Piece " + std::to_string(piece) + " Checksum Failed!  File=" + First10(digestHex) +
           "....  Wanted=" + First10(wanted) + "....";
}

std::string ChecksumQuestionText(int failures) {
    return ApplyAppName(ReplaceAll(LoadString(IDS_CHECKSUMS_FAILED), "%i", std::to_string(failures)));
}

}  // namespace wf
