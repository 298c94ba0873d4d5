// Digests of files on disk: MD5, SHA-1, SHA-256 and SHA-512 through the system's cryptography
// (platform/hash.h), and a hash that follows a range of a file while it is
// written, so the check after the last byte only has the rest to read.
//
// A growing hash reads the bytes back from the file on a worker thread, never from the writer's
// buffers: what it hashes is what is on disk. Every write and cut of a file through CFile64 is
// reported to the growing hashes of that file (NoteFileChanged); one that touches bytes already
// hashed makes the hash start again, so a refetched or rewritten stretch is hashed as it now is.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace wf {

enum class DigestKind { Md5, Sha1, Sha256, Sha512 };

// One running digest. Copying is not allowed (it owns the system's digest state).
class CDigest {
  public:
    explicit CDigest(DigestKind kind = DigestKind::Sha1);
    ~CDigest();
    CDigest(const CDigest&) = delete;
    CDigest& operator=(const CDigest&) = delete;

    void Begin();
    // Starts again as a digest of another kind.
    void Begin(DigestKind kind) {
        m_kind = kind;
        Begin();
    }
    void Add(const void* data, size_t size);
    // The digest bytes; the object must be begun again before further use.
    std::string Finish();
    DigestKind Kind() const { return m_kind; }

  private:
    DigestKind m_kind;
    struct Ctx;
    Ctx* m_ctx;
};

// The digest of a whole file in lower-case hexadecimal; "" when the file cannot be opened or read.
std::string FileDigestHex(const std::string& path, DigestKind kind);

struct GrowingHashResult {
    std::string digest;     // raw digest bytes of the bytes hashed
    int64_t bytesRead = 0;  // from the range's start
    bool complete = false;  // the range was read up to the end asked for
    bool opened = true;     // false: the file could not be opened
};

// Hashes [start, end) of the file at path as it becomes final; end -1: up to the file's end.
class CGrowingHash {
  public:
    CGrowingHash(std::string path, int64_t start, int64_t end, DigestKind kind);
    // Stops the worker (it stops between two blocks).
    ~CGrowingHash();
    CGrowingHash(const CGrowingHash&) = delete;
    CGrowingHash& operator=(const CGrowingHash&) = delete;

    // The bytes [start, upTo) are on disk as they will stay (nothing of them is buffered by a
    // writer any more); the worker may hash them. A smaller value than before is ignored.
    void Allow(int64_t upTo);
    // Blocking: hashes what is left up to end (-1: the file's end as it is now; a range's end is
    // cut to it too) and gives the digest of [start, end) as the file holds it.
    GrowingHashResult Finish(int64_t end);

    const std::string& Path() const { return m_path; }
    int64_t Start() const { return m_start; }
    int64_t End() const { return m_end; }
    DigestKind Kind() const { return m_kind; }
    // Bytes hashed so far in the current pass, from start (for tests and the window's progress).
    int64_t Hashed() const;
    // How many bytes the worker has read in all, restarts included (for tests).
    int64_t BytesReadInAll() const;

    // From NoteFileChanged: bytes from offset on changed (size -1: the file was cut there).
    void Changed(uint64_t dev, uint64_t ino, const std::string& path, int64_t offset, int64_t size);

  private:
    void Run();

    const std::string m_path;
    const int64_t m_start;
    const int64_t m_end;
    const DigestKind m_kind;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_doneWake;
    int64_t m_allowed;
    uint64_t m_generation = 0;  // bumped by every change that touches bytes the pass has read
    int64_t m_finishEnd = -2;   // -2: not finishing yet
    bool m_cancel = false;
    bool m_done = false;
    GrowingHashResult m_result;
    int64_t m_hashed = 0;      // of the current pass, guarded by m_mutex for readers
    int64_t m_readInAll = 0;
    uint64_t m_dev = 0;  // the file the pass reads (0 until opened)
    uint64_t m_ino = 0;
    std::thread m_thread;
};

// Every write to a file and every cut of one (size -1) goes through here, after it happened; path
// is the name the writer opened it by. Costs one atomic load while no growing hash runs.
void NoteFileChanged(uint64_t dev, uint64_t ino, const std::string& path, int64_t offset, int64_t size);

}  // namespace wf
