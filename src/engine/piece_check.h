// Piece checks: each segment ("piece") of a file is compared with its `CS<n>` value before the
// segment is marked done, so a file that changed on the server or bytes damaged on the way are
// caught while only that piece needs fetching again.
//
// The stored value says what it is by its length: 32 hexadecimal digits are the piece's MD5, 40
// its SHA-1, any other count up to 40 a prefix of its SHA-1 (the builder writes the first 10).
// Case does not matter. A value that is not hexadecimal is refused when the list is loaded.
//
// Hashing never stalls the UI thread for a whole piece: while a job writes a piece, a worker reads
// back what has reached the file and hashes it (FollowPieceWrite), so the check after the piece's
// last byte only reads the rest (HashWrittenPiece). What is hashed is always what the file holds:
// any write into bytes already hashed, by whichever job, makes the worker start the piece again.
//
// The rest is decisions, as plain functions: what happens after a failed piece, and when to ask
// whether to ignore the checksums.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/cancellable_worker.h"
#include "engine/file_digest.h"
#include "list/segment_rule.h"
#include "platform/messages.h"

namespace wf {

class CSegmentMap;

// ---- The stored value ----

enum class PieceHashKind {
    None,  // the piece has no checksum: it is taken as it is
    Sha1,  // a SHA-1 digest or a prefix of one
    Md5,   // an MD5 digest
};

struct PieceChecksum {
    PieceHashKind kind = PieceHashKind::None;
    std::string hex;  // upper-case digits to compare: the whole digest or the SHA-1 prefix
};

struct PieceChecksumParse {
    bool ok = true;
    PieceChecksum value;
    std::string error;  // with !ok: plain words naming what is wrong (the value is not repeated)
};

// Reads a stored value. Blanks around it are ignored; empty means no checksum. Refused (ok false):
// a value with a character that is not a hexadecimal digit, and one longer than 40 digits.
PieceChecksumParse ParsePieceChecksum(std::string_view text);

// For the list loader: the first refused value of the map, as a message for the user naming the
// piece, the file and the value; "" when every value is usable. fileName is the item's display
// name. The loader decides what to do with the item (it must not fetch it as if it had no checks).
std::string CheckPieceChecksums(const CSegmentMap& map, std::string_view fileName);

// True when the digest text of the piece's bytes (hexadecimal, either case, of the kind's whole
// digest) matches the stored value. A value of kind None matches everything.
bool PieceDigestMatches(const PieceChecksum& want, std::string_view digestHex);

// ---- Hashing ----

// Hashes one piece from the bytes written to it. Feed every write of the piece's job, at the file
// offset it went to; the part inside the piece is taken. The hash stays good while the bytes come
// in order from the piece's start; any write that does not continue where the last one ended
// (a gap, bytes written again) spoils it, and the piece must be read back (CPieceHashWorker).
class CPieceHasher {
  public:
    CPieceHasher() = default;

    // Starts on piece `piece`, the bytes [start, end) of the file, of the given kind.
    void Begin(int piece, int64_t start, int64_t end, PieceHashKind kind);
    // Bytes written at file offset `offset`. Bytes wholly outside the piece are ignored.
    void Feed(int64_t offset, const void* data, size_t size);

    int Piece() const { return m_piece; }
    // Every byte so far came in order from the piece's start.
    bool InOrder() const { return m_inOrder; }
    // In order and up to the piece's end: DigestHex() is the piece's digest.
    bool Complete() const { return m_inOrder && m_next == m_end; }
    // The offset the next in-order byte is due at.
    int64_t Next() const { return m_next; }
    // The digest in upper-case hexadecimal; "" unless Complete().
    std::string DigestHex();

  private:
    int m_piece = -1;
    int64_t m_start = 0;
    int64_t m_end = 0;
    int64_t m_next = 0;
    bool m_inOrder = false;
    PieceHashKind m_kind = PieceHashKind::None;
    CDigest m_digest{DigestKind::Sha1};
};

struct PieceHashResult {
    int piece = -1;
    std::string digestHex;  // upper-case; the digest of what could be read
    int64_t bytesRead = 0;  // less than the piece's length when the file is short or a read failed
    bool complete = false;  // the whole piece was read
    bool cancelled = false;
};

// Reads [start, end) of the file and hashes it, blocking. A file shorter than end, or a read
// error, ends the reading with what was read (such a piece fails unless its value happens to
// match). cancel (optional) is polled between blocks.
PieceHashResult HashFileRange(const std::string& path, int piece, int64_t start, int64_t end,
                              PieceHashKind kind, const std::atomic<bool>* cancel = nullptr);

// The piece job writes: called after each write into it, with the offset up to which the job's
// bytes have left its buffer. The first call for a piece (with a checksum) starts a worker that
// hashes the piece from the file as far as that offset allows. job only tells jobs apart.
void FollowPieceWrite(const void* job, const CSegmentMap& map, int piece, const std::string& path,
                      int64_t writtenUpTo);
// The check's hash of piece [start, end), called after the job's buffer was written out: what the
// worker that followed the piece has, with the rest read now; a piece nobody followed is read back
// whole. Either way the digest is of the bytes the file holds.
PieceHashResult HashWrittenPiece(const void* job, const std::string& path, int piece, int64_t start,
                                 int64_t end, PieceHashKind kind);
// Stops the job's worker (a job that goes away).
void ForgetPieceWrites(const void* job);

// Reads one piece back from the file on a worker thread. The result is handed to `done` on the UI
// thread (through EventLoop::Defer), and only while this object lives and was not cancelled: a job
// that goes away takes its pending result with it. The caller flushes its write cache first.
class CPieceHashWorker {
  public:
    using Done = std::function<void(const PieceHashResult&)>;

    // Destroying it cancels and waits for the worker (it stops between two blocks).
    CPieceHashWorker() = default;

    // False when a hash of this object still runs (one at a time).
    bool Start(std::string path, int piece, int64_t start, int64_t end, PieceHashKind kind, Done done);
    bool Running() const { return m_worker.Running(); }
    // No result is handed over after this returns.
    void Cancel() { m_worker.Cancel(); }

  private:
    CCancellableWorker m_worker;
};

// ---- After a failed piece ----

// How many times one piece may fail before the item stops.
inline constexpr int kMaxPieceFailures = 3;
// The job's failed checks from which on the user is asked whether to ignore the checksums.
inline constexpr int kAskAfterJobFailures = 5;
// The question closes itself after this long with its default answer, No.
inline constexpr int kChecksumQuestionSeconds = 180;

// Failures per piece of one item (the UI thread's; kept by whoever coordinates the item's jobs).
class CPieceFailureCounts {
  public:
    // Counts one more failure of piece; returns the new count (0 for a piece out of range).
    int Add(int piece);
    int Count(int piece) const;
    void Clear() { m_counts.fill(0); }

  private:
    std::array<int, kMaxSegments> m_counts{};
};

struct PieceFailureInputs {
    int piece = 0;
    int64_t segmentSize = 0;  // S: piece i starts at i x S
    int pieceFailures = 1;    // failures of this piece in this item, this one included
    int jobFailures = 1;      // failures of the checking job, this one included (never reset)
    int alternateSlot = -1;   // the alternate that served the piece, -1 when unknown
    int otherAlternates = 0;  // usable alternates besides that one
    int untriedMirrors = 0;   // of those, the ones that have not served this piece bad bytes
    int failedMirrors = 1;    // mirrors that served this piece bad bytes, this one included
    bool quiet = false;
    bool helpOpenedForItem = false;  // the help page was already opened for this item
};

struct PieceFailurePlan {
    int64_t resetTo = 0;           // the piece goes back undone to its start, i x S
    bool dropAlternate = false;    // remove the alternate that served it (another one is left)
    bool switchAlternate = false;  // the job fetches it again at once from a mirror that has not failed it
    // Ask the user (window, UI thread) whether to ignore the checksums, as a Yes/No warning that
    // defaults to No and closes after kChecksumQuestionSeconds. Never in quiet mode, and never
    // while a mirror that has not failed the piece is left.
    bool ask = false;
    // Open the help page after the question (once per item, never in quiet mode).
    bool openHelp = false;
    // Unless the answer was Yes: every mirror left has failed the piece (a lone server: it failed
    // kMaxPieceFailures times), the item stops with PieceStopError and keeps its file.
    bool stopItem = false;
};

PieceFailurePlan PlanPieceFailure(const PieceFailureInputs& in);

// The download window's command (WM_COMMAND wparam) that opens the publisher's help page.
inline constexpr unsigned kHelpPageCommand = 2100;

// What the answer means. Yes: the item's piece checksums are cleared and this piece is taken as
// good. No (or no question): the plan's reset, switch and stop apply.
struct PieceAnswerOutcome {
    bool clearChecksums = false;
    bool acceptPiece = false;
    bool stopItem = false;
    bool refetch = false;  // reset the piece to resetTo and fetch it again
};

PieceAnswerOutcome ApplyChecksumAnswer(const PieceFailurePlan& plan, bool asked, bool answeredYes);

// The item's error text when a piece failed too often ("ERR:Checksum: " and the cause).
std::string PieceStopError(int piece, int failures);

// The job log's lines: "Piece %i Done", "Piece %i Done, Checksums Match: %s...", and
// "Piece %i Checksum Failed!  File=%s....  Wanted=%s...." (the first 10 digits of each).
std::string PieceDoneLogLine(int piece);
std::string PieceMatchLogLine(int piece, std::string_view wanted);
std::string PieceFailedLogLine(int piece, std::string_view digestHex, std::string_view wanted);

// The question's text for this many failures, with the program's name applied.
std::string ChecksumQuestionText(int failures);

}  // namespace wf
