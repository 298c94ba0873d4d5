// The output file every job writes through: a CFile64 with an optional write-behind buffer, so the
// many small writes of a transfer reach the disk in large blocks, and a process-wide registry of open
// caches, so a file can be closed everywhere before it is opened with the shell or deleted.
//
// The buffer never loses data quietly: a failed write-out raises a file error and keeps the bytes
// in the buffer (the next flush tries again); reads, length queries and other seeks write it out
// first, so they see every byte written; the destructor writes it out and, when that fails, reports
// through the failure reporter instead of throwing.
//
// Caches are used on the user-interface thread; the registry itself is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/file64.h"

namespace wf {

class CFileCache : public CFile64 {
  public:
    static constexpr int kNoCache = -1;            // writes go straight to the file
    static constexpr int kCacheFromSettings = -2;  // `FileCache` and `FileCacheKB` decide
    static constexpr int kDefaultCacheKB = 100;
    static constexpr int kMaxCacheKB = 64 * 1024;  // a mistyped setting must not take all memory

    // Called for a failure nobody can be told about any more (the destructor, closing everywhere).
    using FailureReporter = std::function<void(const CFileException&)>;

    // Opens name with flags (see file64.h); a refused open leaves the cache without a descriptor, and
    // the next positioning or write raises the reason. cacheKB: kNoCache, 0 or below for the user's
    // settings, above 0 for that many kilobytes. The cache is then registered.
    CFileCache(const std::string& name, unsigned flags, int cacheKB = kCacheFromSettings);
    // Writes out what is buffered and asks the system to flush; never throws.
    ~CFileCache() override;

    // Appends to the buffer, writing it out first when the data does not fit; a block larger than
    // the buffer goes straight to the file. A closed cache raises kClosed: the bytes would be lost.
    void Write(const void* data, size_t n) override;
    // Writes the buffered bytes to the file. On failure they stay buffered and the error is raised.
    void WriteOut();
    // Write out, then (when anything was written since opening) ask the system to flush; only the
    // latter's error is ignored.
    void Flush() override;
    // Seeking to the place the next buffered byte would go costs nothing; anywhere else writes out.
    int64_t Seek(int64_t offset, SeekOrigin origin = kBegin) override;
    size_t Read(void* buffer, size_t n) override;
    int64_t GetLength() override;
    void SetLength(int64_t length) override;
    // The logical position: where the next byte written will go, buffered bytes included.
    int64_t GetPosition() const override;
    // Where the bytes the system already holds end on the way to the logical position: the first
    // buffered byte's offset while something is buffered, else the position. A record of progress
    // taken from here never claims a byte that a killed process would lose with its buffer.
    int64_t WrittenPosition() const;
    // Write out, flush, free the buffer, close. Closing a closed cache does nothing. When the write
    // out fails the cache stays open with its bytes and the error is raised.
    void Close() override;

    bool IsCacheOpen() const { return m_open; }
    bool HasCache() const { return m_open && m_capacity > 0 && m_buffer != nullptr; }
    size_t Capacity() const { return m_capacity; }
    size_t Fill() const { return m_fill; }
    bool IsDirty() const { return m_dirty; }
    const std::string& RegistryName() const { return m_registryName; }

    void SetFailureReporter(FailureReporter reporter) { m_reporter = std::move(reporter); }
    // What a cache without its own reporter uses; the default writes one line to stderr.
    static void SetDefaultFailureReporter(FailureReporter reporter);

    // Closes every registered cache of the file at path: the same name (after normalising) or the
    // same file under another name. A cache that cannot write out its bytes is reported and closed
    // anyway, since the file is about to be opened or deleted. Returns how many were closed.
    static int CloseAllFor(const std::string& path);
    // Number of caches currently registered (open).
    static size_t OpenCount();
    // The registry's form of a path: full, separators the system's own ("\" read as "/" on Linux),
    // "." and ".." resolved, and the folder's links resolved when it exists. Names are compared as
    // SamePath does (on Windows whatever the case).
    static std::string NormaliseName(const std::string& path);

    // The buffer size in bytes the user's settings ask for (0 = no buffer).
    static size_t CacheBytesFromSettings();

  private:
    void Report(const CFileException& error) const;
    void Unregister();
    // Drops the buffer and the descriptor without writing anything (after a reported failure).
    void CloseDiscarding();

    bool m_open = true;
    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity = 0;
    size_t m_fill = 0;
    int64_t m_bufferStart = 0;  // file offset of the first buffered byte
    bool m_dirty = false;
    bool m_registered = false;
    std::string m_registryName;
    FailureReporter m_reporter;
};

}  // namespace wf
