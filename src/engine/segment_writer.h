// CSegmentWriter: the writing side of one transfer job. It owns the target file with its write
// cache, the piece hashing that follows the writes, the progress the item records of them (the done
// count or the segment positions) and the job's byte counts. The job keeps the request's life: it
// hands the writer body bytes, says where the request stands (WritePlace), and asks it to flush,
// record or close; what a file error means to the download stays with the job, so the writer's
// file calls raise CFileException as CFileCache does.
//
// What a body's bytes mean for the file (how many of them are taken, where a segment ends) are
// plain functions below, so they are checked on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/byte_ranges.h"
#include "engine/piece_check.h"

namespace wf {

class CFileCache;
class DownloadItem;

// ---- what the bytes of a body mean ----

// Of n bytes that continue a stream at startOffset + received, how many belong to the file: never
// past what the answer announced (expected, 0 when unknown), nor past the end of a file of known
// size (0 when unknown). 0 or less: none.
int64_t StreamTake(int64_t n, int64_t expected, int64_t received, int64_t size, int64_t startOffset);

// A part of a multipart answer at offset lies inside a file of size bytes (0: not known yet).
bool PartFitsFile(int64_t size, int64_t offset, int64_t n);

// n bytes arriving for the segment that ends at end, with the stream at position and the answer's
// expected length (0 when unknown) of which received came so far.
struct SegmentSlice {
    int64_t take = 0;          // bytes that go into the segment
    bool atEnd = false;        // the stream already stands at (or past) the segment's end
    bool endsSegment = false;  // the bytes taken reach the segment's end
};
SegmentSlice SliceForSegment(int64_t n, int64_t position, int64_t end, int64_t expected, int64_t received);

// The position a segment job records for segment [start, end) whose recorded position is recorded,
// with its file's logical position and the offset up to which its bytes left the buffer; -1 when
// nothing is to be recorded (the file stands in another segment, or nothing new reached it).
int64_t SegmentPositionToRecord(int64_t start, int64_t end, int64_t logical, int64_t written, int64_t recorded);

// Where the job's request stands, as the writer needs it for the progress record.
struct WritePlace {
    bool segmentedJob = false;  // a job on one segment of a map with a cut
    int segment = -1;           // the job's segment number (segmented items)
    int64_t startOffset = 0;
    int64_t received = 0;  // body bytes of the request in order from startOffset
};

class CSegmentWriter {
  public:
    // item must outlive the writer.
    explicit CSegmentWriter(DownloadItem& item);
    // The cache writes out what it holds (never throws); the piece hashing of the writer stops.
    ~CSegmentWriter();
    CSegmentWriter(const CSegmentWriter&) = delete;
    CSegmentWriter& operator=(const CSegmentWriter&) = delete;

    // ---- the file ----
    // Opens path with flags (file64.h) and a cache from the settings, at startOffset; any file open
    // before is closed first. On an error no file is open and the error is raised.
    void Open(const std::string& path, unsigned flags, int64_t startOffset);
    bool IsOpen() const { return m_file != nullptr; }
    // The open file; null when none.
    CFileCache* File() { return m_file.get(); }
    // Lets the file go (its cache writes out what it holds, reporting a failure on its own).
    void Drop();
    // The calls below need an open file.
    void Seek(int64_t offset);
    // Cuts the file to length and stands there.
    void CutAt(int64_t length);
    void Flush();
    void WriteOut();
    // Flushes when the cache holds unwritten bytes; true when it did. A failure is left to the next.
    bool FlushIfDirty();
    // The logical position (buffered bytes included), and where the bytes that left the buffer end.
    int64_t Position() const;
    int64_t WrittenPosition() const;

    // ---- body bytes ----
    void Write(const char* data, size_t n);
    // A part of a multipart answer at offset; returns the end of the run without a gap from
    // startOffset, where the file then stands, so the done count never passes a byte not written.
    int64_t WritePart(const char* data, size_t n, int64_t offset, int64_t startOffset);
    // The bytes of segment written through the file, with its position recorded and its piece
    // hashing following them. path: the file's name for the piece reader.
    void WriteSegment(int segment, const char* data, size_t n, const std::string& path);
    // Where the parts written so far end (0 when none), and forgetting them (a new answer).
    int64_t PartsEnd() const { return m_partsWritten.End(); }
    void ClearParts() { m_partsWritten.Clear(); }
    // After a multipart answer with a gap: the file is cut at whole, and what the parts wrote is
    // [startOffset, whole).
    void CutPartsAt(int64_t startOffset, int64_t whole);

    // A sole connection answered from byte 0: the bytes before position are on disk already and
    // are passed over, not written again. -1: none.
    void SkipUntil(int64_t position) { m_skipUntil = position; }
    // Of n bytes at position, how many are passed over.
    int64_t SkipLength(int64_t position, int64_t n) const;
    // skip bytes at position were passed over; when that reaches the end of the skip the file
    // stands after them.
    void PassOver(int64_t position, int64_t skip);

    // ---- progress ----
    // The item's progress brought up to what the file holds: a segment job's position, the done
    // segments of a job going through a segmented file in order, or the done count.
    void RecordProgress(const WritePlace& place);
    // Writes the buffer out, then records; a failed write-out is left to the next write.
    void RecordWritten(const WritePlace& place);
    // The file is done: flushed, and a segmented item's progress recorded; errors are left to the
    // close, which reports them.
    void Settle(const WritePlace& place);
    // Flushes, records what reached the disk and closes; the file is let go even when that fails,
    // and then false is returned with the reason.
    bool Close(const WritePlace& place, std::string& error);
    // The segment the bytes of a job going through a segmented file in order belong to.
    void SetNextSegment(int segment) { m_nextSegment = segment; }

    // The hash of piece [start, end) of the file at path, of the bytes it holds.
    PieceHashResult HashPiece(const std::string& path, int piece, int64_t start, int64_t end, PieceHashKind kind);

    // ---- byte counts ----
    // Every body byte the job took, and of those the ones passed over (already on disk).
    void CountTaken(int64_t n) { m_byteCounter += n; }
    int64_t ByteCounter() const { return m_byteCounter; }
    int64_t SkippedBytes() const { return m_skippedBytes; }

  private:
    void RecordSegmentPosition(int segment);
    void MarkSegmentsUpTo(int64_t position);

    DownloadItem& m_item;
    std::unique_ptr<CFileCache> m_file;
    // What the parts of a multipart answer wrote so far (empty for any other answer).
    CByteRanges m_partsWritten;
    int64_t m_skipUntil = -1;
    int m_nextSegment = 0;
    int64_t m_byteCounter = 0;
    int64_t m_skippedBytes = 0;
};

}  // namespace wf
