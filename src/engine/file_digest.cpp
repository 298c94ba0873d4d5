#include "engine/file_digest.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <vector>

#include "platform/fs.h"
#include "platform/hash.h"
#include "util/encoding.h"

namespace wf {

namespace {

constexpr size_t kBlock = 1 << 20;

HashKind HashOf(DigestKind kind) {
    switch (kind) {
        case DigestKind::Md5:
            return HashKind::Md5;
        case DigestKind::Sha1:
            return HashKind::Sha1;
        case DigestKind::Sha256:
            return HashKind::Sha256;
        case DigestKind::Sha512:
            return HashKind::Sha512;
    }
    return HashKind::Sha1;
}

// The growing hashes that run, for NoteFileChanged.
std::mutex g_registryMutex;
std::set<CGrowingHash*>& Registry() {
    static std::set<CGrowingHash*> hashes;
    return hashes;
}
std::atomic<int> g_running{0};

void Register(CGrowingHash* h) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    Registry().insert(h);
    g_running.fetch_add(1);
}

void Unregister(CGrowingHash* h) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (Registry().erase(h)) g_running.fetch_sub(1);
}

}  // namespace

struct CDigest::Ctx {
    explicit Ctx(DigestKind kind) : hash(HashOf(kind)) {}
    CHash hash;
};

CDigest::CDigest(DigestKind kind) : m_kind(kind), m_ctx(new Ctx(kind)) {}

CDigest::~CDigest() {
    delete m_ctx;
}

void CDigest::Begin() {
    m_ctx->hash.Init(HashOf(m_kind));
}

void CDigest::Add(const void* data, size_t size) {
    m_ctx->hash.Update(data, size);
}

std::string CDigest::Finish() {
    return m_ctx->hash.Final();
}

std::string FileDigestHex(const std::string& path, DigestKind kind) {
    const FileHandle fd = OpenFile(path, kOpenRead);
    if (fd == kNoFile) return std::string();
    CDigest digest(kind);
    std::vector<char> buffer(kBlock);
    bool ok = true;
    for (;;) {
        const int64_t n = ReadFileNext(fd, buffer.data(), buffer.size());
        if (n < 0) ok = false;
        if (n <= 0) break;
        digest.Add(buffer.data(), static_cast<size_t>(n));
    }
    CloseFile(fd);
    const std::string raw = digest.Finish();
    if (!ok || raw.empty()) return std::string();
    return HexLower(raw);
}

// ---- CGrowingHash ----

CGrowingHash::CGrowingHash(std::string path, int64_t start, int64_t end, DigestKind kind)
    : m_path(std::move(path)), m_start(std::max<int64_t>(0, start)), m_end(end), m_kind(kind), m_allowed(m_start) {
    if (m_end >= 0 && m_end < m_start) const_cast<int64_t&>(m_end) = m_start;
    Register(this);
    m_thread = std::thread([this] { Run(); });
}

CGrowingHash::~CGrowingHash() {
    Unregister(this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancel = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CGrowingHash::Allow(int64_t upTo) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_end >= 0) upTo = std::min(upTo, m_end);
        if (upTo <= m_allowed) return;
        m_allowed = upTo;
    }
    m_wake.notify_all();
}

int64_t CGrowingHash::Hashed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hashed;
}

int64_t CGrowingHash::BytesReadInAll() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readInAll;
}

void CGrowingHash::Changed(uint64_t dev, uint64_t ino, const std::string& path, int64_t offset,
                           int64_t size) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Not the file this pass reads; before the worker has opened it, the name tells.
        if (m_ino == 0 ? path != m_path : dev != m_dev || ino != m_ino) return;
        if (size >= 0 && offset + size <= m_start) return;
        if (size >= 0 && m_end >= 0 && offset >= m_end) return;
        const bool finishing = m_finishEnd != -2;
        if (size > 0 && offset == m_allowed && !finishing) {
            // Bytes that continue the stretch the worker may read: on disk now, and any later write
            // to them is reported like this one, so the worker may go on into them at once.
            m_allowed = m_end >= 0 ? std::min(m_end, offset + size) : offset + size;
        } else if (offset >= m_allowed && size >= 0 && !finishing) {
            return;  // beyond what the worker may read: nothing hashed is touched
        } else {
            m_allowed = std::min(m_allowed, std::max(m_start, offset));
            ++m_generation;
        }
    }
    m_wake.notify_all();
}

GrowingHashResult CGrowingHash::Finish(int64_t end) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_done) return m_result;
    m_finishEnd = end;
    m_wake.notify_all();
    m_doneWake.wait(lock, [this] { return m_done; });
    return m_result;
}

void CGrowingHash::Run() {
    CDigest digest(m_kind);
    std::vector<char> buffer;
    FileHandle fd = kNoFile;
    uint64_t generation = 0;
    bool fresh = true;       // a new pass begins: (re)open the file, start the digest again
    bool reopened = false;   // while finishing: the file was opened again once already
    int64_t shortAt = -1;    // while finishing: the file could not be read beyond here
    int64_t pos = m_start;
    std::unique_lock<std::mutex> lock(m_mutex);
    auto done = [&](bool opened) {
        m_result.digest = opened ? digest.Finish() : std::string();
        m_result.bytesRead = opened ? pos - m_start : 0;
        m_result.opened = opened;
        m_done = true;
        m_doneWake.notify_all();
    };
    for (;;) {
        if (m_cancel) break;
        if (fresh || generation != m_generation) {
            generation = m_generation;
            fresh = false;
            shortAt = -1;
            pos = m_start;
            m_hashed = 0;
            digest.Begin();
            // Opened again for every pass: a file replaced under its name is read as it now is.
            if (fd != kNoFile) CloseFile(fd);
            fd = OpenFile(m_path, kOpenRead);
            FileInfo info;
            if (fd != kNoFile && FileInfoOf(fd, info)) {
                m_dev = info.device;
                m_ino = info.inode;
            } else {
                m_dev = 0;
                m_ino = 0;
            }
        }
        int64_t limit = m_allowed;
        const bool finishing = m_finishEnd != -2;
        if (finishing) {
            FileInfo st;
            if (!PathInfo(m_path, st, true)) {
                done(false);  // no file: nothing to match
                break;
            }
            if (fd == kNoFile || st.inode != m_ino || st.device != m_dev) {
                // Another file under the name than the one the pass read: once more from the start.
                if (reopened) {
                    done(false);
                    break;
                }
                reopened = true;
                fresh = true;
                continue;
            }
            const int64_t wanted = m_finishEnd >= 0 ? m_finishEnd : m_end;
            limit = wanted >= 0 ? std::min<int64_t>(wanted, st.size) : st.size;
            if (shortAt >= 0) limit = std::min(limit, shortAt);
            if (pos > limit) {  // cut shorter than what was hashed
                fresh = true;
                continue;
            }
            if (pos >= limit) {
                m_result.complete = wanted < 0 || pos >= wanted;
                done(true);
                break;
            }
        } else if (pos >= limit) {
            m_wake.wait(lock);
            continue;
        }
        if (fd == kNoFile) {
            // Not there yet: looked for again when more is allowed.
            fresh = true;
            m_wake.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        const size_t ask = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kBlock), limit - pos));
        lock.unlock();
        if (buffer.empty()) buffer.resize(kBlock);
        const int64_t got = ReadFileAt(fd, buffer.data(), ask, pos);
        lock.lock();
        if (got > 0) m_readInAll += got;
        // A change reported meanwhile may have come after this read: the pass starts again.
        if (generation != m_generation) continue;
        if (got <= 0) {
            // The file ends (or cannot be read) here: a finished check has what could be read.
            if (finishing) {
                shortAt = pos;
                continue;
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        lock.unlock();
        digest.Add(buffer.data(), static_cast<size_t>(got));
        pos += got;
        lock.lock();
        m_hashed = pos - m_start;
    }
    if (fd != kNoFile) CloseFile(fd);
    if (!m_done) {
        m_result = GrowingHashResult{};
        m_result.opened = false;
        m_done = true;
        m_doneWake.notify_all();
    }
}

void NoteFileChanged(uint64_t dev, uint64_t ino, const std::string& path, int64_t offset, int64_t size) {
    if (g_running.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (CGrowingHash* h : Registry()) h->Changed(dev, ino, path, offset, size);
}

}  // namespace wf
