#include "engine/finish_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "engine/file_digest.h"
#include "list/download_item.h"
#include "platform/fs.h"
#include "util/encoding.h"
#include "util/text.h"

namespace wf {

namespace {

std::atomic<IniStore*> g_statsStore{nullptr};
std::atomic<void (*)()> g_afterRename{nullptr};

DigestKind DigestKindOf(ChecksumKind kind) {
    switch (kind) {
        case ChecksumKind::Sha1:
            return DigestKind::Sha1;
        case ChecksumKind::Sha256:
            return DigestKind::Sha256;
        case ChecksumKind::Sha512:
            return DigestKind::Sha512;
        default:
            return DigestKind::Md5;
    }
}

// The stored text against the file's digest (hexadecimal, either case).
bool ChecksumMatches(const std::string& want, std::string got) {
    if (want.size() == 10 && got.size() >= 10) got = got.substr(0, 10);
    return !got.empty() && EqualsNoCase(got, want);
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
    r.computed = FileDigestHex(path, DigestKindOf(r.kind));
    if (progress) progress(100);
    r.match = ChecksumMatches(want, r.computed);
    return r;
}

CWholeFileCheck::CWholeFileCheck(const std::string& path, std::string_view stored)
    : m_want(NormaliseChecksum(stored)), m_kind(ChecksumKindOf(m_want)) {
    if (m_kind != ChecksumKind::None) m_hash = std::make_unique<CGrowingHash>(path, 0, -1, DigestKindOf(m_kind));
}

CWholeFileCheck::~CWholeFileCheck() = default;

void CWholeFileCheck::Allow(int64_t upTo) {
    if (m_hash) m_hash->Allow(upTo);
}

int64_t CWholeFileCheck::Hashed() const {
    return m_hash ? m_hash->Hashed() : 0;
}

ChecksumResult CWholeFileCheck::Finish() {
    ChecksumResult r;
    r.kind = m_kind;
    if (!m_hash) return r;
    const GrowingHashResult g = m_hash->Finish(-1);
    m_hash.reset();
    if (!g.opened) {
        r.match = false;
        return r;
    }
    r.computed = HexLower(g.digest);
    r.match = ChecksumMatches(m_want, r.computed);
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
        // Never over a file that appears between the check and the rename.
        if (RenameFile(partialPath, target, false)) {
            r.ok = true;
            r.path = target;
            r.nameTaken = target != wanted;
            return r;
        }
        if (errno == EEXIST) continue;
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
