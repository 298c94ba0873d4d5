// Files on Windows, with the semantics the program expects of them on Linux: others may read,
// write, rename and delete a file we hold open (FILE_SHARE_*), renames replace atomically
// (MoveFileExW), a link at a name is refused when asked (a reparse point opened as itself), and
// every path goes to the wide APIs as UTF-16, absolute ones with the long-path prefix.
#include "platform/fs.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_owner.h"
#include "platform/win32/wide.h"

namespace wf {

namespace {

HANDLE Handle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Windows paths as the program writes them: "\" between the parts.
std::string Slashed(std::wstring_view wide) {
    return NormalSeparators(WideToUtf8(wide));
}

bool IsLinkAttribute(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

DWORD AccessOf(unsigned how) {
    if (how & kOpenFolder) return GENERIC_READ;
    const unsigned access = how & kOpenAccessMask;
    return access == kOpenRead ? GENERIC_READ : access == kOpenWrite ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
}

// What the open itself cannot refuse: a link at the name when links are not to be followed, and a
// folder where a file was asked for.
HANDLE Checked(HANDLE h, unsigned how) {
    if (how & kOpenNoFollow) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            CloseHandle(h);
            errno = ELOOP;
            return INVALID_HANDLE_VALUE;
        }
    }
    if ((how & kOpenFolder) == 0) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            CloseHandle(h);
            errno = EISDIR;
            return INVALID_HANDLE_VALUE;
        }
    }
    return h;
}

HANDLE OpenWide(const std::wstring& path, unsigned how) {
    DWORD disposition = OPEN_EXISTING;
    if (how & kOpenCreate) {
        disposition = (how & kOpenExclusive) ? CREATE_NEW : (how & kOpenTruncate) ? CREATE_ALWAYS : OPEN_ALWAYS;
    } else if (how & kOpenTruncate) {
        disposition = TRUNCATE_EXISTING;
    }
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (how & kOpenFolder) flags |= FILE_FLAG_BACKUP_SEMANTICS;
    if (how & kOpenNoFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Not inherited: no program we start gets a download's handle.
    HANDLE h = CreateFileW(path.c_str(), AccessOf(how), kShareAll, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder opened as a file is refused as "access denied": it is a folder, as errno says.
        const DWORD attributes = error == ERROR_ACCESS_DENIED ? GetFileAttributesW(path.c_str()) : INVALID_FILE_ATTRIBUTES;
        if (!(how & kOpenFolder) && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
        else
            errno = ErrnoFromWindows(error);
        return h;
    }
    return Checked(h, how);
}

// A name opened inside a held folder by the folder's handle, as openat does: whatever the folder's
// path now leads to, the file is made in the folder that was opened.
HANDLE OpenRelative(HANDLE folder, const std::wstring& name, unsigned how) {
    ULONG disposition = FILE_OPEN;
    if (how & kOpenCreate) {
        disposition = (how & kOpenExclusive) ? FILE_CREATE : (how & kOpenTruncate) ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
    } else if (how & kOpenTruncate) {
        disposition = FILE_OVERWRITE;
    }
    ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | ((how & kOpenFolder) ? FILE_DIRECTORY_FILE : 0);
    if (how & kOpenNoFollow) options |= FILE_OPEN_REPARSE_POINT;
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = INVALID_HANDLE_VALUE;
    const NTSTATUS status = NtCreateFile(&h, AccessOf(how) | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                                         FILE_ATTRIBUTE_NORMAL, kShareAll, disposition, options, nullptr, 0);
    if (status < 0) {
        const ULONG error = RtlNtStatusToDosError(status);
        // A folder at the name, asked for as a file.
        errno = status == static_cast<NTSTATUS>(0xC00000BAL) ? EISDIR : ErrnoFromWindows(error);
        return INVALID_HANDLE_VALUE;
    }
    return Checked(h, how);
}

int64_t NsSince1970(const FILETIME& t) {
    const int64_t ticks = (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return (ticks - 116444736000000000LL) * 100;
}

FILETIME FileTimeOf(int64_t unixSeconds) {
    const int64_t ticks = unixSeconds * 10000000LL + 116444736000000000LL;
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks);
    t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return t;
}

bool ReadAll(HANDLE h, std::string& out) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return Failed();
        if (got == 0) return true;
        out.append(buf, got);
    }
}

}  // namespace

// ---- open files ----

FileHandle OpenFile(const std::string& path, unsigned how, unsigned) {
    HANDLE h = OpenWide(WidePath(path), how);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

FileHandle OpenFileIn(FileHandle folder, const std::string& name, unsigned how, unsigned) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
        errno = EINVAL;
        return kNoFile;
    }
    HANDLE h = OpenRelative(Handle(folder), Utf8ToWide(name), how);
    return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
}

bool CloseFile(FileHandle file) {
    return CloseHandle(Handle(file)) ? true : Failed();
}

int64_t ReadFileAt(FileHandle file, void* buffer, size_t n, int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!ReadFile(Handle(file), buffer, want, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        Failed();
        return -1;
    }
    return got;
}

int64_t WriteFileAt(FileHandle file, const void* data, size_t n, int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!WriteFile(Handle(file), data, want, &put, &at)) {
        Failed();
        return -1;
    }
    return put;
}

int64_t ReadFileNext(FileHandle file, void* buffer, size_t n) {
    DWORD got = 0;
    if (!ReadFile(Handle(file), buffer, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
        Failed();
        return -1;
    }
    return got;
}

bool TruncateFile(FileHandle file, int64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(Handle(file), FileEndOfFileInfo, &end, sizeof end) ? true : Failed();
}

bool SyncFile(FileHandle file) {
    if (FlushFileBuffers(Handle(file))) return true;
    // A folder opened for reading cannot be flushed, and needs not be: NTFS logs its entries.
    if (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_INVALID_HANDLE) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(Handle(file), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return true;
    }
    return Failed();
}

bool SyncFileData(FileHandle file) {
    return SyncFile(file);
}

int64_t FirstHoleOffset(FileHandle file) {
    // Our files are never sparse on Windows (that takes FSCTL_SET_SPARSE): no hole before the end.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(Handle(file), &size)) return -1;
    return size.QuadPart;
}

bool FileInfoOf(FileHandle file, FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION bh{};
    if (!GetFileInformationByHandle(Handle(file), &bh)) return Failed();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool link = GetFileInformationByHandleEx(Handle(file), FileAttributeTagInfo, &tag, sizeof tag) &&
                      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                      (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
    info.kind = link                                              ? FileInfo::kLink
                : (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileInfo::kFolder
                                                                   : FileInfo::kRegular;
    info.size = (static_cast<int64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
    info.device = bh.dwVolumeSerialNumber;
    info.inode = (static_cast<uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
    info.links = bh.nNumberOfLinks;
    info.ownedByUser = OwnedByUser(Handle(file));
    info.blockSize = 4096;
    info.modifiedNs = NsSince1970(bh.ftLastWriteTime);
    return true;
}

bool PathInfo(const std::string& path, FileInfo& info, bool followLinks) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    const bool ok = FileInfoOf(reinterpret_cast<FileHandle>(h), info);
    CloseHandle(h);
    return ok;
}

bool PathExists(const std::string& path) {
    return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RenameFile(const std::string& from, const std::string& to, bool replace) {
    // Without MOVEFILE_REPLACE_EXISTING the system itself refuses an existing target, atomically.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), flags) ? true : Failed();
}

bool TruncatePath(const std::string& path, int64_t size) {
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    const bool ok = TruncateFile(reinterpret_cast<FileHandle>(h), size);
    CloseHandle(h);
    return ok;
}

bool MayAccess(const std::string& path, unsigned what) {
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed();
    // The read-only attribute keeps writes out of a file (a folder's means nothing of the kind);
    // beyond it, the system's access lists answer when the file is opened.
    if ((what & kMayWrite) && !(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = WidePath(folder.empty() ? "." : folder) + L"\\*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;  // an empty drive root
        return Failed();
    }
    do {
        const std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") names.push_back(WideToUtf8(name));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return true;
}

std::string CurrentFolder() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring cwd(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, cwd.data());
    if (got == 0 || got >= n) return "";
    cwd.resize(got);
    return Slashed(cwd);
}

std::string RealPath(const std::string& path) {
    HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    std::wstring real(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, real.data(), 32768, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= 32768) return "";
    real.resize(n);
    // The answer carries the long-path prefix: the program's form is the plain one.
    if (real.rfind(L"\\\\?\\UNC\\", 0) == 0)
        real = L"\\\\" + real.substr(8);
    else if (real.rfind(L"\\\\?\\", 0) == 0)
        real = real.substr(4);
    return Slashed(real);
}

// ---- whole files and folders ----

bool MakeFolders(const std::string& path, unsigned) {
    if (path.empty()) return false;
    const std::string p = NormalSeparators(path);
    // The root stays as it is: "C:\", or "\\server\share\" of a network path.
    size_t pos = RootLength(p);
    while (pos <= p.size()) {
        size_t next = p.find('\\', pos);
        if (next == std::string::npos) next = p.size();
        const std::string part = p.substr(0, next);
        if (next > pos && !CreateDirectoryW(WidePath(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return Failed();
        pos = next + 1;
    }
    return IsFolder(path);
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsPrivateFolder(const std::string& path) {
    // Our state lives under the user's profile, whose access list lets only the user (and the
    // system) in; what is checked here is that the folder is a real one of the user's.
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) || IsLinkAttribute(attributes))
        return false;
    FileInfo info;
    return PathInfo(path, info, false) && info.ownedByUser;
}

FileHandle OpenNoFollow(const std::string& path, unsigned how, unsigned mode) {
    return OpenFile(path, how | kOpenNoFollow, mode);
}

bool ReadWholeFile(const std::string& path, std::string& out, bool noFollow) {
    out.clear();
    const FileHandle f = noFollow ? OpenNoFollow(path, kOpenRead) : OpenFile(path, kOpenRead);
    if (f == kNoFile) return false;
    const bool ok = ReadAll(Handle(f), out);
    const int err = errno;
    CloseHandle(Handle(f));
    errno = err;
    return ok;
}

bool ReadRegularFile(const std::string& path, std::string& out) {
    out.clear();
    const FileHandle f = OpenNoFollow(path, kOpenRead);
    if (f == kNoFile) return false;
    // A pipe or a device at the name is not a file to read whole.
    if (GetFileType(Handle(f)) != FILE_TYPE_DISK) {
        CloseHandle(Handle(f));
        errno = EINVAL;
        return false;
    }
    const bool ok = ReadAll(Handle(f), out);
    const int err = errno;
    CloseHandle(Handle(f));
    errno = err;
    return ok;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u", CurrentProcessId(), counter++);
    const std::string tmp = path + suffix;
    const FileHandle f = OpenNoFollow(tmp, kOpenWrite | kOpenCreate | kOpenExclusive, mode);
    if (f == kNoFile) return false;
    const bool wait = SyncMayWait(path);
    bool ok = WriteExactAt(f, data.data(), data.size(), 0) && (wait || FlushFileBuffers(Handle(f)));
    if (ok && !wait) ReportSync(path);
    int err = ok ? 0 : ErrnoFromWindows(GetLastError());
    ok = CloseHandle(Handle(f)) && ok;
    if (ok) {
        const DWORD how = wait ? MOVEFILE_REPLACE_EXISTING : MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
        ok = MoveFileExW(WidePath(tmp).c_str(), WidePath(path).c_str(), how);
        if (!ok) err = ErrnoFromWindows(GetLastError());
    }
    if (!ok) {
        DeleteFileW(WidePath(tmp).c_str());
        errno = err ? err : EIO;
        return false;
    }
    return true;
}

bool FileExists(const std::string& path) {
    return !path.empty() && GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(WidePath(path).c_str()) ? true : Failed();
}

bool RemoveEmptyFolder(const std::string& path) {
    return RemoveDirectoryW(WidePath(path).c_str()) ? true : Failed();
}

bool SetFileModifiedTime(const std::string& path, int64_t unixSeconds) {
    // Never through a link: the date belongs to the downloaded file itself.
    HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const FILETIME modified = FileTimeOf(unixSeconds);
    const bool ok = SetFileTime(h, nullptr, &now, &modified) ? true : Failed();
    CloseHandle(h);
    return ok;
}

int RemoveStaleTempFiles(const std::string& folder, std::string_view prefix) {
    std::vector<std::string> names;
    if (!ListFolder(folder, names)) return 0;
    int removed = 0;
    for (const std::string& name : names) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const int pid = TempFilePid(name);
        if (pid <= 0 || pid == CurrentProcessId() || ProcessMayBeAlive(pid)) continue;
        const std::string path = folder + "/" + name;
        FileInfo info;
        if (!PathInfo(path, info, false) || info.kind != FileInfo::kRegular || !info.ownedByUser) continue;
        if (DeleteFileW(WidePath(path).c_str())) ++removed;
    }
    return removed;
}

std::string SelfExePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return "";
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    if (buffer.rfind(L"\\\\?\\", 0) == 0) buffer = buffer.substr(4);
    return Slashed(buffer);
}

}  // namespace wf
