// The segment map of one download item: how the file is cut into segments, how far each segment
// has got, which are done (and by which job), and the expected checksum of each piece.
//
// Segment i covers the bytes from i x S up to (i + 1) x S; the last one ends at the item's size.
// Its position is the offset of the next byte to write for it: i x S when untouched, its end when
// complete. A stored position of 0 for a segment above 0 means "unknown" (a map written without
// its positions) and is filled in as i x S when asked for.
//
// Jobs change the map from several threads while the list flusher formats it, so every operation
// runs under the map's own mutex; none of them calls back into the owner while the owner could be
// waiting for that mutex (the owner's callbacks only read and set plain values).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "list/segment_rule.h"

namespace wf {

class CSegmentMap {
  public:
    // What the map needs from its item.
    class Owner {
      public:
        virtual ~Owner() = default;
        virtual int64_t ItemSize() const = 0;
        // Bytes already downloaded in one piece from the start of the file.
        virtual int64_t ItemDoneCount() const = 0;
        virtual bool ItemTorrentMark() const = 0;
        // A mark, position, segment size or connection count changed.
        virtual void OnSegmentsChanged() = 0;
    };

    explicit CSegmentMap(Owner& owner) : m_owner(owner) { Clear(); }
    CSegmentMap(const CSegmentMap&) = delete;
    CSegmentMap& operator=(const CSegmentMap&) = delete;

    // Back to "no map": not segmented, one connection, no marks, positions and checksums.
    void Clear();

    // Segmented count set, or the item is a torrent.
    bool IsSegmented() const;
    // N when the segmented count is not 0, else 0.
    int SegmentCount() const;
    // The segmented count as stored (`Seg`).
    int Segmented() const;
    // True for i outside 0..N-1 or a mark other than "n".
    bool IsSegmentDone(int i) const;
    int UndoneCount() const;
    // No "n" mark; an empty map counts as all done.
    bool AllDone() const;
    // An undone segment i becomes done by job `slot` (mark "0" + slot).
    void MarkDone(int i, int slot);
    // Marks segment i undone again and puts its position back to its start.
    void MarkUndone(int i);
    void SetPosition(int i, int64_t position);
    // The position of segment i; a 0 stored for i > 0 is replaced by i x S first.
    int64_t Position(int i);
    // S = size / N and every position i x S (the map starts over untouched).
    void RecomputeStarts();
    // Fills in i x S for every segment above 0 whose position is 0 (unknown); S is taken from the
    // item's size when the map has none. The rest of the map is kept.
    void FillUnknownStarts();
    int Connections() const;
    // Clamped to 1..500 and, when the map has segments, to at most their number.
    void SetConnections(int n);
    int64_t SegmentSize() const;
    void SetSegmentSize(int64_t size);
    // The `Seg` value.
    void SetSegmented(int value);
    // The `SegDone` text: its length is the number of segments (at most 500 are kept).
    void SetDoneMarks(std::string_view marks);
    std::string DoneMarks() const;
    // Accepted for 0 <= i <= 499 when i < N or the map has no segments yet. A text beginning with
    // "!" is Base64 and is stored as upper-case hexadecimal of its bytes.
    void SetPieceChecksum(int i, std::string_view text);
    std::string PieceChecksum(int i) const;
    // Makes an unsegmented item of known size segmented, marking the segments that the item's done
    // count already covers. Returns one more than the last segment marked done, 0 when none, -1 when
    // it did nothing (already segmented, size unknown, or a file too small to cut).
    int MakeSegmented();
    // The done count the map stands for: the end of the leading run of done segments, 0 when
    // segment 0 is not done.
    int64_t DonePrefixCount() const;
    // The partial file is fileLength bytes long (-1: missing). Every segment whose bytes cannot all
    // be there any more -- a done one that ends beyond the file, an undone one whose position lies
    // beyond it -- is marked undone and put back to its start. Returns how many were reset.
    int ResetLostSegments(int64_t fileLength);
    // The map's lines of the item's list section ("Seg=", "SegNum=", ...), then an empty line. For
    // an unsegmented item only the empty line. Consistent even while other threads change the map.
    std::string SegmentText() const;

    // Where segment i starts and ends with the current segment size (for i in 0..N-1).
    int64_t SegmentStart(int i) const;
    int64_t SegmentEnd(int i) const;

  private:
    int Count() const { return static_cast<int>(m_marks.size()); }
    int64_t StartOf(int i) const { return static_cast<int64_t>(i) * m_segSize; }
    int64_t EndOf(int i) const;
    void Changed() { m_owner.OnSegmentsChanged(); }
    void ClampConnections();

    Owner& m_owner;
    mutable std::mutex m_mutex;
    int m_segmented = 0;
    int m_connections = 1;
    std::string m_marks;
    int64_t m_segSize = 0;
    std::array<int64_t, kMaxSegments> m_positions{};
    // Grown to the highest piece that has one: most items have none, and a list holds 101 items.
    std::vector<std::string> m_checksums;
};

}  // namespace wf
