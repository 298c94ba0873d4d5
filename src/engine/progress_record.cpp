#include "engine/progress_record.h"

#include <algorithm>

#include "engine/file64.h"
#include "engine/finish_file.h"
#include "engine/piece_check.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "list/download_list.h"
#include "list/load_checks.h"
#include "platform/disk_info.h"
#include "platform/fs.h"
#include "util/text.h"

namespace wf {

void PrepareProgressRecord(const std::vector<CWFInternet*>& jobs) {
    for (CWFInternet* job : jobs)
        if (job) job->RecordWrittenProgress();
}

// An unknown free space (-1) or size passes. Only the growth counts: size 1000 with 400 bytes
// present needs 600, so 600 free is just enough. The -1 of a missing file is raised to 0, or it
// would add a byte to the need.
bool RoomToPreallocate(int64_t size, int64_t existingLength, int64_t freeBytes) {
    if (size <= 0 || freeBytes < 0) return true;
    const int64_t more = size - std::max<int64_t>(existingLength, 0);
    return more <= freeBytes;
}

Preallocation PreallocatePartialFile(const std::string& path, int64_t size) {
    if (size <= 0) return Preallocation::Done;
    const int64_t length = RegularFileLength(path);
    if (length >= size) return Preallocation::Done;
    if (!RoomToPreallocate(size, length, FreeDiskBytes(path))) return Preallocation::NoRoom;
    // Opened as every job opens it: never through another user's link or into a file not ours.
    CFile64 file;
    if (!file.Open(path, kPartialFileFlags)) return Preallocation::Failed;
    const bool cut = TruncateFile(file.Handle(), size);
    bool closed = true;
    try {
        file.Close();
    } catch (const CFileException&) {
        closed = false;
    }
    return cut && closed ? Preallocation::Done : Preallocation::Failed;
}

bool TakeAsFinished(bool recordedComplete, FileCheck check) {
    if (check == FileCheck::Mismatch) return false;
    if (check == FileCheck::Match) return true;
    return recordedComplete;
}

namespace {

// Whether bytes [from, to) of the file match a stored piece value; a value that cannot be read,
// or a file that does not hold the whole piece, never matches.
bool PieceMatches(const std::string& path, int piece, int64_t from, int64_t to, const std::string& value) {
    const PieceChecksumParse parsed = ParsePieceChecksum(value);
    if (!parsed.ok) return false;
    if (parsed.value.kind == PieceHashKind::None) return true;
    const PieceHashResult r = HashFileRange(path, piece, from, to, parsed.value.kind);
    // The digest of a short read covers fewer bytes than the piece, so it is not compared at all.
    return r.complete && PieceDigestMatches(parsed.value, r.digestHex);
}

FileCheck CheckPieces(const DownloadItem& item, const std::string& path) {
    const CSegmentMap& map = item.Segments();
    const int n = map.SegmentCount();
    bool any = false;
    // None has to be told apart from Match: on None, TakeAsFinished falls back on the recorded
    // progress, while Match overrides it.
    for (int i = 0; i < n && !any; ++i) any = !Trim(map.PieceChecksum(i)).empty();
    if (!any) return FileCheck::None;
    for (int i = 0; i < n; ++i) {
        const std::string want = map.PieceChecksum(i);
        if (!Trim(want).empty() && !PieceMatches(path, i, map.SegmentStart(i), map.SegmentEnd(i), want))
            return FileCheck::Mismatch;
    }
    return FileCheck::Match;
}

// A segmented item goes by its map alone. Otherwise the byte count must equal a known size, so an
// item with size 0 and count 0 is not complete.
bool RecordedComplete(const DownloadItem& item) {
    const CSegmentMap& map = item.Segments();
    if (map.SegmentCount() > 0) return map.AllDone();
    return item.Size() > 0 && item.DoneCount() == item.Size();
}

}  // namespace

int VerifyRecordedPieces(DownloadItem& item) {
    CSegmentMap& map = item.Segments();
    const std::string path = item.RawLocalPath();
    if (RegularFileLength(path) < 0) return 0;  // no file: the loader has reset the map already
    int reset = 0;
    for (int i = 0; i < map.SegmentCount(); ++i) {
        const std::string want = map.PieceChecksum(i);
        // Only a piece that is both marked done and has a value is read back; the others keep
        // their state.
        if (!map.IsSegmentDone(i) || Trim(want).empty()) continue;
        if (PieceMatches(path, i, map.SegmentStart(i), map.SegmentEnd(i), want)) continue;
        map.MarkUndone(i);
        ++reset;
    }
    return reset;
}

int VerifyRecordedPieces(DownloadList& list) {
    int reset = 0;
    for (int slot = 0; slot < DownloadList::kSavedSlots; ++slot) {
        DownloadItem* item = list.Item(slot);
        if (item && !item->Url().empty() && !item->IsFinished() && item->Segments().SegmentCount() > 0)
            reset += VerifyRecordedPieces(*item);
    }
    return reset;
}

FileCheck CheckFinishedFile(const DownloadItem& item, const std::string& path) {
    const std::string whole = item.Text(TextField::Checksum);
    // A usable whole-file checksum settles the matter, and the piece values are then not
    // consulted.
    if (!NormaliseChecksum(whole).empty())
        return CheckWholeFile(path, whole).match ? FileCheck::Match : FileCheck::Mismatch;
    return CheckPieces(item, path);
}

int AdoptFilesFinishedUnderFinalName(DownloadList& list) {
    int taken = 0;
    for (int slot = 0; slot < DownloadList::kSavedSlots; ++slot) {
        DownloadItem* item = list.Item(slot);
        if (!item || item->Url().empty() || item->IsFinished()) continue;
        const std::string partial = item->RawLocalPath();
        const std::string final = FinalNameOfPartial(partial);
        if (final.empty() ||
            !MayBeFinishedUnderFinalName(RegularFileLength(partial), RegularFileLength(final), item->Size()))
            continue;
        CSegmentMap& map = item->Segments();
        // A record a damaged list lost cannot say the file was complete: its size, found right
        // above, stands in for it, and its checksum where the block gives one still decides.
        const bool recorded = RecordedComplete(*item) || list.RecordLost(slot);
        if (TakeAsFinished(recorded, CheckFinishedFile(*item, final))) {
            item->SetFile(final);
            if (map.SegmentCount() > 0) {
                for (int i = 0; i < map.SegmentCount(); ++i) {
                    map.MarkDone(i, 0);
                    map.SetPosition(i, map.SegmentEnd(i));
                }
            }
            item->SetDoneCount(item->Size());
            item->SetText(TextField::DoneText, "100%");
            item->SetFinished(true);
            ++taken;
        } else {
            // Not ours, or not whole: the download starts over beside it, as the list loader does
            // for a partial file that is gone.
            item->SetDoneCount(0);
            map.ResetLostSegments(-1);
        }
    }
    return taken;
}

}  // namespace wf
