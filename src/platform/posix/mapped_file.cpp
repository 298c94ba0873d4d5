/*
 * Maps a regular file read-only into memory and keeps the mapping until Close, the next Open or
 * destruction, which ends the life of pointers into it.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {

CMappedFile::~CMappedFile() {
    Close();
}

void CMappedFile::Close() {
    // An empty file has m_data on a string literal with size 0, which must not reach munmap.
    if (m_data && m_size > 0) ::munmap(const_cast<char*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
}

bool CMappedFile::Open(const std::string& path) {
    Close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // mmap refuses a length of 0, so an empty file gets a valid non-null pointer instead.
    if (st.st_size == 0) {
        ::close(fd);
        m_data = "";
        return true;
    }
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
    m_data = static_cast<const char*>(p);
    m_size = static_cast<size_t>(st.st_size);
    return true;
}

}  // namespace wf
