#include "app/memory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs.h"

namespace wf {

void CMemory::FixMargin(size_t firstSize) {
    if (m_marginFixed || firstSize == 0) return;
    m_margin = std::min(kMaxMargin, firstSize * 3);
    m_marginFixed = true;
}

void CMemory::Reserve(size_t size) {
    if (size + 2 <= m_buf.size()) return;
    std::vector<uint8_t> bigger(size + m_margin + 2, 0);
    std::memcpy(bigger.data(), m_buf.data(), m_size);
    m_buf.swap(bigger);
}

void CMemory::Set(const void* data, size_t size) {
    FixMargin(size);
    Resize(0);
    Append(data, size);
}

void CMemory::Append(const void* data, size_t size) {
    if (size == 0) return;
    FixMargin(size);
    // data may point into our own buffer; copy it out before a reallocation frees it.
    const uint8_t* from = static_cast<const uint8_t*>(data);
    if (from >= m_buf.data() && from < m_buf.data() + m_buf.size()) {
        std::vector<uint8_t> copy(from, from + size);
        Append(copy.data(), copy.size());
        return;
    }
    Reserve(m_size + size);
    std::memcpy(m_buf.data() + m_size, from, size);
    m_size += size;
}

void CMemory::Resize(size_t size) {
    if (size > m_size) {
        Reserve(size);  // the new bytes are already zero
    } else {
        std::fill(m_buf.begin() + static_cast<std::ptrdiff_t>(size),
                  m_buf.begin() + static_cast<std::ptrdiff_t>(m_size), 0);
    }
    m_size = size;
}

bool CMemory::LoadFile(const std::string& path) {
    Resize(0);
    const FileHandle fd = OpenFile(path, kOpenRead);
    if (fd == kNoFile) return false;
    FileInfo info;
    bool ok = FileInfoOf(fd, info);
    if (ok && info.size > 0) Reserve(static_cast<size_t>(info.size));
    // Read to the end rather than trusting the size: the file may grow or shrink meanwhile.
    char chunk[65536];
    while (ok) {
        const int64_t n = ReadFileNext(fd, chunk, sizeof chunk);
        if (n < 0) ok = false;
        if (n <= 0) break;
        Append(chunk, static_cast<size_t>(n));
    }
    CloseFile(fd);
    if (!ok) Resize(0);
    return ok;
}

}  // namespace wf
