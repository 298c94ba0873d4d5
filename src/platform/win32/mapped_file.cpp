/*
 * Maps a whole file read-only and holds the view until Close, the next Open or destruction. Open
 * drops the earlier view first, so a failed Open leaves the object empty.
 */
#include "platform/mapped_file.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace wf {

CMappedFile::~CMappedFile() {
    Close();
}

void CMappedFile::Close() {
    // Size 0 with a non-null pointer is the empty file's literal, which was never mapped.
    if (m_data && m_size > 0) UnmapViewOfFile(m_data);
    m_data = nullptr;
    m_size = 0;
}

bool CMappedFile::Open(const std::string& path) {
    Close();
    // Others may go on reading, writing or renaming the file, as they may on Linux.
    HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return false;
    }
    // Windows refuses to map a zero-length file, so success is shown by a non-null pointer with
    // size 0.
    if (size.QuadPart == 0) {
        CloseHandle(file);
        m_data = "";
        return true;
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    // The mapping object keeps the file open by itself.
    CloseHandle(file);
    if (!mapping) return false;
    // The view keeps the mapping alive by itself.
    void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (!p) return false;
    m_data = static_cast<const char*>(p);
    m_size = static_cast<size_t>(size.QuadPart);
    return true;
}

}  // namespace wf
