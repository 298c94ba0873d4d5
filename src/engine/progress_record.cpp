#include "engine/progress_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "engine/finish_file.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "list/download_list.h"
#include "list/load_checks.h"
#include "platform/disk_info.h"
#include "platform/fs.h"
#include "util/md5.h"
#include "util/sha1.h"
#include "util/text.h"

namespace wf {

void PrepareProgressRecord(const std::vector<CWFInternet*>& jobs) {
    for (CWFInternet* job : jobs)
        if (job) job->RecordWrittenProgress();
}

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
    int fd = OpenNoFollow(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return Preallocation::Failed;
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    const bool closed = ::close(fd) == 0;
    return rc == 0 && closed ? Preallocation::Done : Preallocation::Failed;
}

bool TakeAsFinished(bool recordedComplete, FileCheck check) {
    if (check == FileCheck::Mismatch) return false;
    if (check == FileCheck::Match) return true;
    return recordedComplete;
}

namespace {

std::string Hex(const std::string& digest) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : digest) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool IsHex(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isxdigit(c)) return false;
    return true;
}

// Hashes [from, to) of the open file; false when it cannot be read whole.
bool HashRange(int fd, int64_t from, int64_t to, bool md5, std::string& digestHex) {
    CMD5 m;
    CSHA1 s;
    std::string block(64 * 1024, '\0');
    for (int64_t at = from; at < to;) {
        const size_t want =
            static_cast<size_t>(std::min<int64_t>(to - at, static_cast<int64_t>(block.size())));
        ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (md5)
            m.Add(block.data(), static_cast<size_t>(got));
        else
            s.Add(block.data(), static_cast<size_t>(got));
        at += got;
    }
    digestHex = Hex(md5 ? m.Finish() : s.Finish());
    return true;
}

// Whether bytes [from, to) of the open file match a piece value: 32 digits an MD5, else a SHA-1 or
// its leading digits, in any case.
bool PieceMatches(int fd, int64_t from, int64_t to, const std::string& value) {
    const std::string want = Trim(value);
    std::string got;
    return IsHex(want) && want.size() <= 40 && HashRange(fd, from, to, want.size() == 32, got) &&
           EqualsNoCase(got.substr(0, want.size()), want);
}

FileCheck CheckPieces(const DownloadItem& item, const std::string& path) {
    const CSegmentMap& map = item.Segments();
    const int n = map.SegmentCount();
    bool any = false;
    for (int i = 0; i < n && !any; ++i) any = !map.PieceChecksum(i).empty();
    if (!any) return FileCheck::None;
    int fd = OpenNoFollow(path, O_RDONLY);
    if (fd < 0) return FileCheck::Mismatch;
    FileCheck result = FileCheck::Match;
    for (int i = 0; i < n && result == FileCheck::Match; ++i) {
        const std::string want = map.PieceChecksum(i);
        if (Trim(want).empty()) continue;
        if (!PieceMatches(fd, map.SegmentStart(i), map.SegmentEnd(i), want)) result = FileCheck::Mismatch;
    }
    ::close(fd);
    return result;
}

bool RecordedComplete(const DownloadItem& item) {
    const CSegmentMap& map = item.Segments();
    if (map.SegmentCount() > 0) return map.AllDone();
    return item.Size() > 0 && item.DoneCount() == item.Size();
}

}  // namespace

int VerifyRecordedPieces(DownloadItem& item) {
    CSegmentMap& map = item.Segments();
    const int n = map.SegmentCount();
    std::vector<int> checked;
    for (int i = 0; i < n; ++i)
        if (map.IsSegmentDone(i) && !Trim(map.PieceChecksum(i)).empty()) checked.push_back(i);
    if (checked.empty()) return 0;
    int fd = OpenNoFollow(item.RawLocalPath(), O_RDONLY);
    if (fd < 0) return 0;  // no file: the loader has reset the map already
    int reset = 0;
    for (int i : checked) {
        if (PieceMatches(fd, map.SegmentStart(i), map.SegmentEnd(i), map.PieceChecksum(i))) continue;
        map.MarkUndone(i);
        ++reset;
    }
    ::close(fd);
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
        if (TakeAsFinished(RecordedComplete(*item), CheckFinishedFile(*item, final))) {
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
