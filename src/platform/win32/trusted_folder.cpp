// The folders downloads are written into, on Windows. The folder is opened and held without delete
// sharing, so while the program holds it nobody can rename it away or put another folder in its
// place: files opened in it (OpenFileIn) land in the folder that was opened. Who may write to it is
// the business of its access list, which the user's own folders keep to the user.
#include "platform/trusted_folder.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/errors.h"
#include "platform/win32/wide.h"

namespace wf {

FileHandle OpenTrustedFolder(const std::string& path, int& error) {
    const std::string folder = path.empty() ? "." : path;
    HANDLE h = CreateFileW(WidePath(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = ErrnoFromWindows(GetLastError());
        return kNoFile;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        error = ENOTDIR;
        return kNoFile;
    }
    error = 0;
    return reinterpret_cast<FileHandle>(h);
}

}  // namespace wf
