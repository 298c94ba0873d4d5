// What the disk under a save path can take: the free space left to this user and the largest file
// its file system can hold. A path that does not exist yet (a folder still to be made) is judged by
// its nearest existing ancestor, which is where it will be created.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace wf {

// LargestFileSize of a file system without a limit that matters.
inline constexpr int64_t kNoFileSizeLimit = std::numeric_limits<int64_t>::max();

// Bytes this user may still write on the file system holding path (64-bit); -1 when unknown.
int64_t FreeDiskBytes(const std::string& path);

// The unit the file system holding path (an existing name) allocates in, its cluster; -1 with errno
// set when the system cannot tell.
int64_t FileSystemUnit(const std::string& path);

// True when the file system holding path (an existing name) is mounted read-only.
bool IsReadOnlyFileSystem(const std::string& path);

// The nearest part of path that exists, made absolute ("/a/b" for "/a/b/c/d" when only /a/b
// exists); "" for an empty path.
std::string NearestExistingPath(const std::string& path);

// One line of /proc/self/mountinfo: where a file system is mounted and its type.
struct MountEntry {
    std::string mountPoint;  // octal escapes ("\040" for a blank) decoded
    std::string type;        // "ext4", "vfat", ... (a subtype after "." kept as written)
};
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The type of the file system holding absolutePath by the mount table text: the longest mount
// point that contains it (the last one listed when mounts are stacked); "" when none does.
std::string FileSystemTypeIn(std::string_view mountInfo, const std::string& absolutePath);

// The name shown to the user for a file-system type: "vfat" -> "FAT32", "msdos" -> "FAT", others
// as they are ("" stays "").
std::string FileSystemDisplayName(std::string_view type);

// The file system's name for path (see FileSystemDisplayName), from the mount table of this
// process with symbolic links of the path followed; "" when it cannot be told.
std::string FileSystemName(const std::string& path);

// The largest file a file system of that name can hold: FAT 2^31-1 bytes, FAT32 2^32-1 bytes,
// any other (or unknown) kNoFileSizeLimit.
int64_t LargestFileSize(std::string_view fileSystemName);

}  // namespace wf
