#include "engine/finish_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <openssl/evp.h>

#include "list/download_item.h"
#include "platform/fs.h"
#include "util/md5.h"
#include "util/sha1.h"
#include "util/text.h"

namespace wf {

namespace {

std::atomic<IniStore*> g_statsStore{nullptr};
std::atomic<void (*)()> g_afterRename{nullptr};

bool PathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The file's digest in lower-case hexadecimal, "" when it cannot be read.
std::string EvpFileHex(const std::string& path, const EVP_MD* md) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    std::string buffer(1 << 16, '\0');
    while (ok) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, out, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return std::string();
    static const char* kDigits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex += kDigits[out[i] >> 4];
        hex += kDigits[out[i] & 15];
    }
    return hex;
}

}  // namespace

std::string NormaliseChecksum(std::string_view stored) {
    std::string out;
    for (char c : Trim(stored))
        if (c != '%') out.push_back(c);
    return Trim(out);
}

ChecksumKind ChecksumKindOf(std::string_view normalised) {
    if (normalised.empty()) return ChecksumKind::None;
    if (normalised.size() == 40 || normalised.size() == 10) return ChecksumKind::Sha1;
    if (normalised.size() == 64) return ChecksumKind::Sha256;
    if (normalised.size() == 128) return ChecksumKind::Sha512;
    return ChecksumKind::Md5;
}

ChecksumResult CheckWholeFile(const std::string& path, std::string_view stored,
                              const std::function<void(int)>& progress) {
    ChecksumResult r;
    const std::string want = NormaliseChecksum(stored);
    r.kind = ChecksumKindOf(want);
    if (r.kind == ChecksumKind::None) return r;
    // An unreadable file gives no digest, and no digest matches anything.
    if (!PathExists(path)) {
        r.match = false;
        return r;
    }
    if (r.kind == ChecksumKind::Sha1) {
        r.computed = Sha1File(path);
        if (progress) progress(100);
    } else if (r.kind == ChecksumKind::Sha256 || r.kind == ChecksumKind::Sha512) {
        r.computed = EvpFileHex(path, r.kind == ChecksumKind::Sha256 ? EVP_sha256() : EVP_sha512());
        if (progress) progress(100);
    } else {
        r.computed = Md5File(path, progress);
        if (progress) progress(100);
    }
    std::string got = r.computed;
    if (want.size() == 10 && got.size() >= 10) got = got.substr(0, 10);
    r.match = !got.empty() && EqualsNoCase(got, want);
    return r;
}

bool IsPartialPath(const std::string& path) {
    const std::string suffix = DownloadItem::kPartialSuffix;
    // A file named only ".Wayfetch" has no final name to take.
    return FileNameOf(path).size() > suffix.size() && EndsWithNoCase(path, suffix);
}

std::string FinalPathOf(const std::string& partialPath) {
    if (!IsPartialPath(partialPath)) return partialPath;
    return partialPath.substr(0, partialPath.size() - std::string(DownloadItem::kPartialSuffix).size());
}

std::string FreePathFor(const std::string& wanted, const std::function<bool(const std::string&)>& taken) {
    if (!taken(wanted)) return wanted;
    const bool partial = IsPartialPath(wanted);
    const std::string final = FinalPathOf(wanted);
    const std::string suffix = partial ? wanted.substr(final.size()) : "";
    const std::string name = FileNameOf(final);
    const std::string ext = ExtensionWithDot(name);
    // A name that is all extension (".profile") keeps it as its stem.
    const std::string stem = ext.size() < name.size() ? name.substr(0, name.size() - ext.size()) : name;
    const std::string tail = ext.size() < name.size() ? ext : "";
    const std::string prefix = final.size() > name.size() ? final.substr(0, final.size() - name.size()) : "";
    for (int n = 1; n < 10000; ++n) {
        std::string candidate = prefix + stem + " (" + std::to_string(n) + ")" + tail + suffix;
        if (!taken(candidate)) return candidate;
    }
    return wanted;
}

FinalRename RenameToFinal(const std::string& partialPath) {
    FinalRename r;
    r.path = partialPath;
    if (!IsPartialPath(partialPath)) {
        r.ok = PathExists(partialPath);
        return r;
    }
    const std::string wanted = FinalPathOf(partialPath);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::string target = FreePathFor(wanted, PathExists);
        // link() refuses an existing target, so a file that appears between the check and the rename
        // is never replaced either.
        if (::link(partialPath.c_str(), target.c_str()) == 0) {
            ::unlink(partialPath.c_str());
            r.ok = true;
            r.path = target;
            r.nameTaken = target != wanted;
            return r;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: rename, after looking once more that nothing is there.
        if (!PathExists(target) && ::rename(partialPath.c_str(), target.c_str()) == 0) {
            r.ok = true;
            r.path = target;
            r.nameTaken = target != wanted;
            return r;
        }
        return r;
    }
    return r;
}

void SetAfterFinalRenameHook(void (*hook)()) {
    g_afterRename = hook;
}

void RunAfterFinalRenameHook() {
    if (void (*hook)() = g_afterRename.load()) hook();
}

void SetFinishStatsStore(IniStore* store) {
    g_statsStore = store;
}

IniStore* FinishStatsStore() {
    return g_statsStore.load();
}

bool IsTorrentFile(const std::string& path, const std::string& contentType) {
    return EndsWithNoCase(path, ".torrent") || EqualsNoCase(Trim(contentType), "application/x-bittorrent");
}

}  // namespace wf
