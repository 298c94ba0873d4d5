#include "engine/file_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace wf {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<CFileCache*> caches;
    CFileCache::FailureReporter defaultReporter;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

bool IsRegistered(CFileCache* cache) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.mutex);
    return std::find(r.caches.begin(), r.caches.end(), cache) != r.caches.end();
}

}  // namespace

CFileCache::CFileCache(const std::string& name, unsigned flags, int cacheKB) {
    Open(name, flags);
    m_registryName = NormaliseName(name);

    size_t bytes = 0;
    if (cacheKB > 0)
        bytes = static_cast<size_t>(std::min(cacheKB, kMaxCacheKB)) * 1024;
    else if (cacheKB != kNoCache)
        bytes = CacheBytesFromSettings();
    if (bytes > 0) {
        // Allocated once here; writes only copy into it.
        m_buffer.reset(new (std::nothrow) char[bytes]);
        m_capacity = m_buffer ? bytes : 0;
    }

    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.caches.push_back(this);
    m_registered = true;
}

CFileCache::~CFileCache() {
    if (m_dirty) {
        try {
            WriteOut();
        } catch (const CFileException& e) {
            Report(e);
        }
    }
    m_buffer.reset();
    Unregister();
    if (m_open) {
        m_open = false;
        try {
            CFile64::Close();
        } catch (const CFileException& e) {
            Report(e);
        }
    }
}

void CFileCache::Write(const void* data, size_t n) {
    if (!m_open) throw CFileException(CFileException::kClosed, 0, m_fileName);
    if (n == 0) return;
    if (m_fd == kNoFile) RaiseNotOpen();
    if (!HasCache()) {
        CFile64::Write(data, n);
        return;
    }
    if (m_fill + n > m_capacity) WriteOut();
    if (n > m_capacity) {
        CFile64::Write(data, n);  // the buffer is empty now, so the file position is the logical one
        return;
    }
    if (m_fill == 0) m_bufferStart = m_pos;
    std::memcpy(m_buffer.get() + m_fill, data, n);
    m_fill += n;
    m_dirty = true;
}

void CFileCache::WriteOut() {
    if (!m_open || !m_dirty) return;
    // The bytes stay in the buffer until the system has taken all of them, so a failed write out can
    // be tried again at the same offset.
    WriteAt(m_buffer.get(), m_fill, m_bufferStart);
    m_pos = m_bufferStart + static_cast<int64_t>(m_fill);
    m_fill = 0;
    m_dirty = false;
}

// Into the system's hands, not onto the disk. Asking the system to start its write-out here
// (sync_file_range) was tried: on ext4 it made the next small fsync, the list's, wait for the whole
// file's data, about a second per GiB. Safe without it: a crash can leave the file shorter than
// the list says, never wrong, and the next start compares the list with the file's real length.
void CFileCache::Flush() {
    if (!m_open) return;
    WriteOut();
}

int64_t CFileCache::Seek(int64_t offset, SeekOrigin origin) {
    if (!m_open) return 0;
    if (origin == kEnd) {
        WriteOut();
        return SeekFile(offset, kEnd);
    }
    int64_t target = offset;
    if (origin == kCurrent && __builtin_add_overflow(GetPosition(), offset, &target))
        throw CFileException(CFileException::kBadSeek, EINVAL, m_fileName);
    if (m_fill > 0 && target == m_bufferStart + static_cast<int64_t>(m_fill)) return target;
    WriteOut();
    return SeekFile(target, kBegin);
}

size_t CFileCache::Read(void* buffer, size_t n) {
    if (!m_open) return 0;
    WriteOut();
    return CFile64::Read(buffer, n);
}

int64_t CFileCache::GetLength() {
    if (!m_open) return 0;
    WriteOut();
    return CFile64::GetLength();
}

void CFileCache::SetLength(int64_t length) {
    if (!m_open) return;
    WriteOut();
    CFile64::SetLength(length);
}

int64_t CFileCache::GetPosition() const {
    if (!m_open) return 0;
    if (m_fill > 0) return m_bufferStart + static_cast<int64_t>(m_fill);
    return CFile64::GetPosition();
}

int64_t CFileCache::WrittenPosition() const {
    if (!m_open) return 0;
    if (m_fill > 0) return m_bufferStart;
    return CFile64::GetPosition();
}

void CFileCache::Close() {
    if (!m_open) return;
    WriteOut();
    m_buffer.reset();
    m_capacity = 0;
    m_open = false;
    Unregister();
    CFile64::Close();
}

void CFileCache::CloseDiscarding() {
    m_buffer.reset();
    m_capacity = 0;
    m_fill = 0;
    m_dirty = false;
    m_open = false;
    Unregister();
    Abort();
}

void CFileCache::Unregister() {
    if (!m_registered) return;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.caches.erase(std::remove(r.caches.begin(), r.caches.end(), this), r.caches.end());
    m_registered = false;
}

void CFileCache::Report(const CFileException& error) const {
    FailureReporter reporter = m_reporter;
    if (!reporter) {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> g(r.mutex);
        reporter = r.defaultReporter;
    }
    if (reporter) {
        reporter(error);
        return;
    }
    std::fprintf(stderr, "wayfetchtote: data not saved: %s\n", error.what());
}

void CFileCache::SetDefaultFailureReporter(FailureReporter reporter) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.defaultReporter = std::move(reporter);
}

int CFileCache::CloseAllFor(const std::string& path) {
    std::string name = NormaliseName(path);
    FileInfo st;
    bool haveId = PathInfo(path, st, true);

    std::vector<CFileCache*> matches;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> g(r.mutex);
        for (CFileCache* c : r.caches) {
            bool sameFile = haveId && c->m_fd != kNoFile && c->m_dev == st.device && c->m_ino == st.inode;
            if (sameFile || SamePath(c->m_registryName, name)) matches.push_back(c);
        }
    }
    int closed = 0;
    for (CFileCache* c : matches) {
        if (!IsRegistered(c)) continue;
        try {
            c->Close();
        } catch (const CFileException& e) {
            c->Report(e);
            c->CloseDiscarding();
        }
        ++closed;
    }
    return closed;
}

size_t CFileCache::OpenCount() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.mutex);
    return r.caches.size();
}

std::string CFileCache::NormaliseName(const std::string& path) {
    const std::string lexical = LexicalFullPath(path, CurrentFolder());
    if (IsRootPath(lexical) || LastComponent(lexical).empty()) return lexical;
    std::string folder = ParentPath(lexical);
    // Two names through linked folders are one file.
    if (std::string real = RealPath(folder); !real.empty()) folder = real;
    return JoinPath(folder, LastComponent(lexical));
}

size_t CFileCache::CacheBytesFromSettings() {
    CProfile& profile = CProfile::User();
    if (profile.GetInt("SharedConfig", "FileCache", 0) == 0) return 0;
    int kb = profile.GetInt("SharedConfig", "FileCacheKB", kDefaultCacheKB);
    if (kb <= 0) return 0;
    return static_cast<size_t>(std::min(kb, kMaxCacheKB)) * 1024;
}

}  // namespace wf
