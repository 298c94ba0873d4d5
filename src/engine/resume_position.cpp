#include "engine/resume_position.h"

#include <algorithm>
#include <cerrno>

#include "engine/file64.h"
#include "engine/finish_file.h"
#include "list/download_item.h"
#include "platform/disk_info.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "platform/trusted_folder.h"

namespace wf {

namespace {

// Down to a multiple of 1024; negative values become 0 first, so rounding never goes below 0.
int64_t DownToKB(int64_t value) {
    return value <= 0 ? 0 : value / 1024 * 1024;
}

int64_t SaneCluster(int64_t clusterSize) {
    // An absurd value (a broken volume, a bad caller) must not throw the position back by gigabytes.
    if (clusterSize <= 0 || clusterSize > (int64_t{1} << 24)) return kDefaultClusterSize;
    return clusterSize;
}

}  // namespace

int64_t RollbackBytes(int rollbackKB) {
    return rollbackKB <= 0 ? 0 : int64_t{rollbackKB} * 1024;
}

int64_t ResumePosition(int64_t doneCount, int64_t fileLength, int rollbackKB, int64_t clusterSize) {
    int64_t done = std::max<int64_t>(doneCount, 0);
    int64_t length = std::max<int64_t>(fileLength, 0);
    if (length < done) {
        int64_t cluster = SaneCluster(clusterSize);
        // The last cluster on disk may be torn as well; when more than a cluster is missing the
        // cache was lost, and two clusters are given up.
        int64_t back = done - length > cluster ? 2 * cluster : cluster;
        done = DownToKB(length - back - RollbackBytes(rollbackKB));
    }
    return std::max<int64_t>(done, 0);
}

ResumeResult PrepareResume(const ResumeInput& in) {
    ResumeResult r;
    r.resumePosition = ResumePosition(in.doneCount, in.fileLength, in.rollbackKB, in.clusterSize);
    r.complete = in.size > 0 && r.resumePosition == in.size;
    r.rolledBack = in.rolledBack;
    const int64_t rollback = RollbackBytes(in.rollbackKB);
    int64_t start = r.resumePosition > 0 ? std::max<int64_t>(r.resumePosition - rollback, 0) : 0;
    if (in.resumeForbidden) start = 0;
    if (!in.rolledBack) {
        // Only once between two transfers: restarts that never got data must not creep backwards.
        start = DownToKB(start - rollback);
        r.rolledBack = true;
        r.markChanged = true;
    }
    r.startOffset = std::max<int64_t>(start, 0);
    return r;
}

OpenPlan PlanPartialFileOpen(const OpenInput& in) {
    OpenPlan plan;
    if (in.segmented) {
        // Several jobs share the pre-allocated file; cutting it would destroy their segments.
        plan.startOffset = std::max<int64_t>(in.segmentPosition, 0);
        plan.openFlags = kPartialFileFlags;
        return plan;
    }
    const int64_t rollback = RollbackBytes(in.rollbackKB);
    int64_t start = std::max<int64_t>(in.resumePosition - rollback, 0);
    if (start > in.fileLength)
        start = in.fileLength >= 2 ? std::max<int64_t>(in.fileLength - rollback, 0) : 0;
    plan.startOffset = start;
    plan.recordAsDone = true;
    plan.openFlags = start == 0 ? kFreshPartialFileFlags : kPartialFileFlags;
    return plan;
}

int64_t ClusterSizeOf(const std::string& path) {
    std::string p = path.empty() ? "." : path;
    for (int depth = 0; depth < 256; ++depth) {
        const int64_t unit = FileSystemUnit(p);
        if (unit > 0) return unit;
        if (errno != ENOENT && errno != ENOTDIR) break;
        // The file (or its folders) may not exist yet: ask about the nearest folder that does.
        size_t slash = p.find_last_of('/');
        if (slash == std::string::npos) {
            p = ".";
        } else if (slash == 0) {
            if (p == "/") break;
            p = "/";
        } else {
            p.resize(slash);
        }
    }
    return kDefaultClusterSize;
}

int64_t PartialFileLength(const std::string& path) {
    FileInfo info;
    if (!PathInfo(path, info) || info.kind != FileInfo::kRegular) return -1;
    return info.size;
}

PartialFileState InspectPartialFile(const std::string& path) {
    if (path.empty()) return PartialFileState::None;
    int error = 0;
    const FileHandle folder = OpenTrustedFolder(FolderPartOf(path), error);
    if (folder == kNoFile) return PartialFileState::NoFolder;
    const FileHandle fd = OpenFileIn(folder, LastPathPart(path), kOpenRead | kOpenNoFollow | kOpenNoWait);
    const int err = errno;
    CloseFile(folder);
    if (fd == kNoFile) return err == ENOENT ? PartialFileState::None : PartialFileState::NotOurs;
    FileInfo info;
    const bool ours = FileInfoOf(fd, info) && IsResumableFile(info);
    CloseFile(fd);
    return ours ? PartialFileState::Resumable : PartialFileState::NotOurs;
}

std::string ClaimPartialFile(DownloadItem& item, const std::function<bool(const std::string&)>& takenInList) {
    const std::string path = item.LocalPath();
    if (InspectPartialFile(path) != PartialFileState::NotOurs) return "";
    int error = 0;
    const FileHandle folder = OpenTrustedFolder(FolderPartOf(path), error);
    if (folder == kNoFile) return "";
    // The first free name is made at once, so it is ours before anyone else can take it.
    auto taken = [&](const std::string& candidate) {
        if (candidate == path || (takenInList && takenInList(candidate))) return true;
        const FileHandle fd = OpenFileIn(folder, LastPathPart(candidate),
                                         kOpenReadWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow);
        if (fd == kNoFile) return true;
        CloseFile(fd);
        return false;
    };
    const std::string fresh = FreePathFor(path, taken);
    CloseFile(folder);
    if (fresh == path) return "";
    item.SetFile(fresh);
    item.SetDoneCount(0);
    CSegmentMap& map = item.Segments();
    for (int i = 0; i < map.SegmentCount(); ++i) map.MarkUndone(i);
    item.MarkChanged();
    return fresh;
}

int RollbackSettingKB() {
    return CProfile::User().GetInt("SharedConfig", "Rollback", kDefaultRollbackKB);
}

int64_t ResumePositionOnDisk(int64_t doneCount, const std::string& path) {
    return ResumePosition(doneCount, PartialFileLength(path), RollbackSettingKB(), ClusterSizeOf(path));
}

}  // namespace wf
