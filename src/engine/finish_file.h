// The engine's part in finishing a file: the whole-file checksum, the rename from the partial name
// to the final one (never over an existing file), and the run statistics store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace wf {

class IniStore;

// ---- Whole-file checksum (the item's MD5 key) ----

// The stored text trimmed at both ends and without any "%".
std::string NormaliseChecksum(std::string_view stored);

enum class ChecksumKind { None, Md5, Sha1, Sha256, Sha512 };
// 40 or 10 characters: SHA-1 (10: only its first 10 digits count); 64: SHA-256; 128: SHA-512 (a
// server's stated digest, when the block gives none); empty: none; any other: MD5.
ChecksumKind ChecksumKindOf(std::string_view normalised);

struct ChecksumResult {
    ChecksumKind kind = ChecksumKind::None;
    bool match = true;     // true as well when there was nothing to check
    std::string computed;  // the file's digest in hexadecimal, "" when nothing was checked
};

// Checks the file at path against the stored checksum text, case-insensitively. progress gets the
// percent of an MD5 run as it goes. A file that cannot be read never matches.
ChecksumResult CheckWholeFile(const std::string& path, std::string_view stored,
                              const std::function<void(int percent)>& progress = nullptr);

class CGrowingHash;

// The same check while the file is written: the prefix from byte 0 that is on disk as it will stay
// is hashed on a worker as it grows (Allow), so Finish, once the file is complete, reads only the
// rest. A resumed file's prefix is hashed from the disk like any other. Any write into bytes
// already hashed makes the worker start again, so the result is always the file as it is.
class CWholeFileCheck {
  public:
    CWholeFileCheck(const std::string& path, std::string_view stored);
    ~CWholeFileCheck();
    CWholeFileCheck(const CWholeFileCheck&) = delete;
    CWholeFileCheck& operator=(const CWholeFileCheck&) = delete;

    // Nothing to check (no checksum stored).
    bool Empty() const { return m_hash == nullptr; }
    // The bytes [0, upTo) are final on disk.
    void Allow(int64_t upTo);
    int64_t Hashed() const;
    // Blocking: the result for the whole file as it is now (the file must be complete). Once only.
    ChecksumResult Finish();

  private:
    std::string m_want;
    ChecksumKind m_kind;
    std::unique_ptr<CGrowingHash> m_hash;
};

// Answers of MSG_VERIFY_FILE: the window verified the file and it did not match.
inline constexpr int kVerifyFailed = 2;

// ---- Final name ----

// The path without its partial suffix (".Wayfetch", any case); the path itself when it has none.
std::string FinalPathOf(const std::string& partialPath);
bool IsPartialPath(const std::string& path);

// wanted, or "name (1).ext", "name (2).ext", ... : the first that taken() refuses. The partial
// suffix stays at the end. Gives wanted after 9999 tries (the caller's rename then refuses).
std::string FreePathFor(const std::string& wanted, const std::function<bool(const std::string&)>& taken);

struct FinalRename {
    bool ok = false;         // the file now lies at path
    std::string path;        // where the file lies now
    bool nameTaken = false;  // the final name was taken: the file went to a numbered name
};

// Renames a completed partial file to its final name. An existing file of that name is never
// replaced: the next free numbered name is used instead. A path without the partial suffix is
// left alone (ok, same path).
FinalRename RenameToFinal(const std::string& partialPath);

// Called right after a finished file got its final name, before anything records it. For tests
// that stop the program at that moment; none by default.
void SetAfterFinalRenameHook(void (*hook)());
void RunAfterFinalRenameHook();

// ---- Run statistics ----

// The settings store the finishing job adds "TotalDone" and "TotalElapsed" to (the data block's
// pristine copy); none: no statistics are kept. Set by the download window.
void SetFinishStatsStore(IniStore* store);
IniStore* FinishStatsStore();

// A ".torrent" file: its name or its content type says so.
bool IsTorrentFile(const std::string& path, const std::string& contentType);

}  // namespace wf
