// Where a download resumes: the item's done count checked against the partial file really on disk,
// the `Rollback` step back (bytes fetched again before the resume point, in case the last ones
// written were damaged), and where a request for the item starts.
//
// Everything here works on plain values, so the job can feed it the item's fields and tests can
// feed it tables; only the small helpers at the end look at the disk or the settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace wf {

class DownloadItem;

// Used when the volume's allocation unit cannot be found out.
inline constexpr int64_t kDefaultClusterSize = 64 * 512;
inline constexpr int kDefaultRollbackKB = 4;

// `Rollback` kilobytes in bytes; a negative setting counts as 0 (stepping forward would leave a hole
// of bytes never fetched).
int64_t RollbackBytes(int rollbackKB);

// The resume position of an item that is not segmented. A partial file shorter than the done count
// (the process ended before its cache was written out, or the file was cut) moves the position back
// one cluster from the file's end, two when more than a cluster is missing, and then `Rollback`
// further down to a multiple of 1024. fileLength -1 means there is no partial file. Never negative.
int64_t ResumePosition(int64_t doneCount, int64_t fileLength, int rollbackKB, int64_t clusterSize);

struct ResumeInput {
    int64_t doneCount = 0;    // the item's recorded done count
    int64_t size = 0;         // the item's size, 0 when unknown
    int64_t fileLength = -1;  // the partial file's length, -1 when there is none
    int rollbackKB = kDefaultRollbackKB;
    int64_t clusterSize = kDefaultClusterSize;
    bool rolledBack = false;  // the item's rolled-back mark
    bool resumeForbidden = false;
};

struct ResumeResult {
    int64_t resumePosition = 0;  // the checked resume position
    bool complete = false;       // resumePosition equals a known size: finish the file, fetch nothing
    int64_t startOffset = 0;     // the start offset prepare gives the job
    bool rolledBack = false;     // the item's mark afterwards
    bool markChanged = false;    // prepare set the mark now (the item is to be marked changed)
};

// Prepare's start offset for a job that does not work on a segment: the resume position less
// `Rollback`, stepped back once more (to a multiple of 1024) unless the item's mark says that was
// already done since the last transfer started; 0 when the item forbids resuming.
ResumeResult PrepareResume(const ResumeInput& in);

struct OpenInput {
    bool segmented = false;
    int64_t segmentPosition = 0;  // segmented: where the job's segment has got to
    int64_t resumePosition = 0;   // otherwise: the item's resume position (ResumePosition above)
    int64_t fileLength = -1;      // the partial file's real length before opening (-1: none)
    int rollbackKB = kDefaultRollbackKB;
};

struct OpenPlan {
    int64_t startOffset = 0;    // seek here after opening
    unsigned openFlags = 0;     // kPartialFileFlags, or kFreshPartialFileFlags for a fresh download
    bool recordAsDone = false;  // the start offset becomes the item's done count
};

// Opening the partial file for a request. A segment job starts at its segment's position in the
// shared, pre-allocated file, which is never truncated. Otherwise the start is the resume position
// less `Rollback`, and never beyond the file's real end: a start past the end would leave a hole of
// zero bytes in the file, so it moves back to the end less `Rollback` (to 0 when there is no file
// or it is shorter than 2 bytes). A start of 0 opens the file truncated, so an older, longer file
// leaves no tail behind the new data.
OpenPlan PlanPartialFileOpen(const OpenInput& in);

// ---- Disk and settings ----

// The allocation unit of the volume holding path (the nearest existing folder when path does not
// exist yet), from statvfs; kDefaultClusterSize when it cannot be told.
int64_t ClusterSizeOf(const std::string& path);
// The length of the regular file at path, not following a link; -1 when there is none.
int64_t PartialFileLength(const std::string& path);
// What is at an item's partial path before a run writes to it.
enum class PartialFileState {
    None,        // nothing: the file will be made
    Resumable,   // a regular file of ours with one name: resumed
    NotOurs,     // a link, a FIFO, another user's file or a file with a second name: never written
    NoFolder,    // the folder is missing or not the user's own; opening says why
};
// Looked at on the opened descriptor (the folder walked as platform/trusted_folder does).
PartialFileState InspectPartialFile(const std::string& path);

// When the item's file is NotOurs, the download starts afresh in a new, empty file beside it
// ("name (1).ext.Wayfetch", ...), made now with O_EXCL and the user's mode; a name takenInList
// says no (another item's). The item gets the new path, its done count and segment marks go back to
// nothing. Returns the new path, "" when nothing changed.
std::string ClaimPartialFile(DownloadItem& item, const std::function<bool(const std::string&)>& takenInList);

// The user setting `Rollback` (kilobytes, default 4).
int RollbackSettingKB();
// ResumePosition for the partial file at path, with the user's `Rollback` and the volume's cluster.
int64_t ResumePositionOnDisk(int64_t doneCount, const std::string& path);

}  // namespace wf
