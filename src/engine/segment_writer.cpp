#include "engine/segment_writer.h"

#include <algorithm>

#include "engine/file_cache.h"
#include "list/download_item.h"

namespace wf {

int64_t StreamTake(int64_t n, int64_t expected, int64_t received, int64_t size, int64_t startOffset) {
    int64_t take = n;
    if (expected > 0) take = std::min(take, expected - received);
    if (size > 0) take = std::min(take, size - (startOffset + received));
    return take;
}

bool PartFitsFile(int64_t size, int64_t offset, int64_t n) {
    return size <= 0 || offset + n <= size;
}

SegmentSlice SliceForSegment(int64_t n, int64_t position, int64_t end, int64_t expected, int64_t received) {
    SegmentSlice slice;
    slice.take = std::min(n, end - position);
    if (expected > 0) slice.take = std::min(slice.take, expected - received);
    if (slice.take <= 0) {
        slice.take = 0;
        slice.atEnd = end - position <= 0;
        return slice;
    }
    slice.endsSegment = position + slice.take >= end;
    return slice;
}

int64_t SegmentPositionToRecord(int64_t start, int64_t end, int64_t logical, int64_t written, int64_t recorded) {
    // A job given another segment may still hold its file where the last one ended.
    if (logical < start || logical > end) return -1;
    // A segment's end is marked by the segment-end step, after its check.
    const int64_t position = std::min(written, end);
    return position > recorded ? position : -1;
}

CSegmentWriter::CSegmentWriter(DownloadItem& item) : m_item(item) {}

CSegmentWriter::~CSegmentWriter() {
    m_file.reset();
    ForgetPieceWrites(this);
}

void CSegmentWriter::Open(const std::string& path, unsigned flags, int64_t startOffset) {
    m_file.reset();
    try {
        m_file = std::make_unique<CFileCache>(path, flags, CFileCache::kCacheFromSettings);
        m_file->Seek(startOffset);
    } catch (const CFileException&) {
        m_file.reset();
        throw;
    }
}

void CSegmentWriter::Drop() {
    m_file.reset();
}

void CSegmentWriter::Seek(int64_t offset) {
    m_file->Seek(offset);
}

void CSegmentWriter::CutAt(int64_t length) {
    m_file->SetLength(length);
    m_file->Seek(length);
}

void CSegmentWriter::Flush() {
    m_file->Flush();
}

void CSegmentWriter::WriteOut() {
    m_file->WriteOut();
}

bool CSegmentWriter::FlushIfDirty() {
    if (!m_file) return false;
    try {
        if (!m_file->IsDirty()) return false;
        m_file->Flush();
    } catch (const CFileException&) {
        return false;  // the next flush tries again
    }
    return true;
}

int64_t CSegmentWriter::Position() const {
    return m_file->GetPosition();
}

int64_t CSegmentWriter::WrittenPosition() const {
    return m_file->WrittenPosition();
}

void CSegmentWriter::Write(const char* data, size_t n) {
    m_file->Write(data, n);
}

int64_t CSegmentWriter::WritePart(const char* data, size_t n, int64_t offset, int64_t startOffset) {
    m_file->Seek(offset);
    m_file->Write(data, n);
    m_partsWritten.Add(offset, offset + static_cast<int64_t>(n));
    const int64_t whole = m_partsWritten.CoveredFrom(startOffset);
    m_file->Seek(whole);
    return whole;
}

void CSegmentWriter::WriteSegment(int segment, const char* data, size_t n, const std::string& path) {
    m_file->Write(data, n);
    RecordSegmentPosition(segment);
    FollowPieceWrite(this, m_item.Segments(), segment, path, m_file->WrittenPosition());
}

void CSegmentWriter::CutPartsAt(int64_t startOffset, int64_t whole) {
    // The partial file holds only what the done count covers: no gap of zeros, no stray part.
    CutAt(whole);
    m_partsWritten.Clear();
    m_partsWritten.Add(startOffset, whole);
}

int64_t CSegmentWriter::SkipLength(int64_t position, int64_t n) const {
    return m_skipUntil > position ? std::min(n, m_skipUntil - position) : 0;
}

void CSegmentWriter::PassOver(int64_t position, int64_t skip) {
    m_skippedBytes += skip;
    if (position + skip < m_skipUntil) return;
    m_skipUntil = -1;
    if (m_file) m_file->Seek(position + skip);
}

void CSegmentWriter::RecordProgress(const WritePlace& place) {
    if (!m_file) return;
    if (place.segmentedJob) {
        RecordSegmentPosition(place.segment);
        return;
    }
    const int64_t position = m_file->GetPosition();
    if (m_item.IsSegmented() && place.segment >= 0)
        // The map is what a later start trusts in a pre-allocated file: only bytes written count.
        MarkSegmentsUpTo(m_file->WrittenPosition());
    else
        m_item.SetDoneCount(position > 0 ? position : place.startOffset + place.received);
}

void CSegmentWriter::RecordWritten(const WritePlace& place) {
    if (!m_file) return;
    try {
        m_file->WriteOut();
    } catch (const CFileException&) {
        return;  // the bytes stay buffered; the next write reports the failure
    }
    RecordProgress(place);
}

void CSegmentWriter::Settle(const WritePlace& place) {
    if (!m_file) return;
    try {
        m_file->Flush();
        if (m_item.IsSegmented()) RecordProgress(place);
    } catch (const CFileException&) {
        // The close tries again and reports.
    }
}

bool CSegmentWriter::Close(const WritePlace& place, std::string& error) {
    if (!m_file) return true;
    bool ok = true;
    try {
        m_file->Flush();
        if (m_item.IsSegmented()) {
            RecordProgress(place);  // the segment's last buffered bytes are written now
        } else {
            // What reached the disk is the done count, whatever the cache held before.
            const int64_t position = m_file->GetPosition();
            if (position > 0 || place.startOffset == 0) m_item.SetDoneCount(position);
        }
        m_file->Close();
    } catch (const CFileException& e) {
        error = e.what();
        ok = false;
    }
    m_file.reset();
    return ok;
}

PieceHashResult CSegmentWriter::HashPiece(const std::string& path, int piece, int64_t start, int64_t end,
                                          PieceHashKind kind) {
    return HashWrittenPiece(this, path, piece, start, end, kind);
}

void CSegmentWriter::RecordSegmentPosition(int segment) {
    if (!m_file) return;
    CSegmentMap& map = m_item.Segments();
    if (map.IsSegmentDone(segment)) return;
    // The map is what a later start trusts in a pre-allocated file: only bytes that left the
    // buffer count.
    const int64_t position = SegmentPositionToRecord(map.SegmentStart(segment), map.SegmentEnd(segment),
                                                     m_file->GetPosition(), m_file->WrittenPosition(),
                                                     map.Position(segment));
    if (position >= 0) map.SetPosition(segment, position);
}

void CSegmentWriter::MarkSegmentsUpTo(int64_t position) {
    CSegmentMap& map = m_item.Segments();
    const int n = map.SegmentCount();
    while (m_nextSegment < n) {
        const int i = m_nextSegment;
        const int64_t end = map.SegmentEnd(i);
        if (position >= end) {
            if (!map.IsSegmentDone(i)) {
                map.SetPosition(i, end);
                map.MarkDone(i, 0);
            }
            ++m_nextSegment;
            continue;
        }
        if (!map.IsSegmentDone(i) && position > map.SegmentStart(i)) map.SetPosition(i, position);
        break;
    }
}

}  // namespace wf
