#include "list/download_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#include "app/app_name.h"
#include "app/ini_store.h"
#include "list/list_locks.h"
#include "list/load_checks.h"
#include "list/loaded_path.h"
#include "list/segment_load_clamp.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/ini_lines.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/safe_lock.h"
#include "res/strings.h"
#include "util/text.h"

namespace wf {

namespace {

// Guards the per-slot error texts across everyone who reports errors.
constexpr const char* kErrorTextLockName = "WF_GErrMsg";
// A list of 100 sections is some hundred kilobytes; anything far beyond is not a list of ours.
constexpr int64_t kLargestList = 64 * 1024 * 1024;

// The highest slot a walk over the list looks at: one past the highest in use, never beyond 99.
int WalkLimit(int highest) {
    return std::min(highest + 1, DownloadList::kSavedSlots - 1);
}

// The slot a section line names: the text between its first and last character, a leading "#"
// removed, read as a decimal number. -1 for a section that is not an item ("[Branded]") and for
// numbers outside the list.
int SectionSlot(std::string_view line) {
    std::string_view name = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view();
    if (!name.empty() && name[0] == '#') name.remove_prefix(1);
    size_t i = 0;
    while (i < name.size() && (name[i] == ' ' || name[i] == '\t')) ++i;
    bool negative = false;
    if (i < name.size() && (name[i] == '-' || name[i] == '+')) negative = name[i++] == '-';
    int64_t n = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && n <= DownloadList::kSlots)
        n = n * 10 + (name[i++] - '0');
    if (negative) n = -n;
    if (n == 0 && name.find('0') == std::string_view::npos) return -1;
    // Numbers beyond the list name no slot we have; such a section is skipped.
    if (n < 0 || n >= DownloadList::kSlots) return -1;
    return static_cast<int>(n);
}

// One section of a list text: [begin, end) from its header line to the next header.
struct SectionSpan {
    int slot = -1;         // the item's slot; -1 for a section that is no item
    bool listEnd = false;  // the "[ListEnd]" section
    size_t begin = 0, end = 0;
    bool sealed = false;  // a padding line (blanks only) follows its last key: it was written whole
};

struct ListScan {
    std::vector<SectionSpan> sections;
    size_t usable = 0;  // the text up to the first byte no list holds (the whole text when none)
    bool damagedBytes = false;
    bool endsWithBreak = false;
    int listEndCount = -1;  // Sections= of the "[ListEnd]" section; -1 when there is none
    bool listEndLast = false;
};

// No list of ours holds control bytes other than tab and line breaks: a NUL or such is damage.
bool ForeignByte(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
}

ListScan ScanList(std::string_view text) {
    ListScan scan;
    scan.usable = text.size();
    for (size_t i = 0; i < text.size(); ++i)
        if (ForeignByte(static_cast<unsigned char>(text[i]))) {
            scan.usable = i;
            scan.damagedBytes = true;
            break;
        }
    std::string_view rest = text.substr(0, scan.usable);
    scan.endsWithBreak = !rest.empty() && (rest.back() == '\n' || rest.back() == '\r');
    IniLineReader reader(rest);
    for (IniLine line; reader.Next(line);) {
        if (line.IsSection()) {
            if (!scan.sections.empty()) scan.sections.back().end = line.begin;
            SectionSpan span;
            span.begin = line.begin;
            span.listEnd = EqualsNoCase(line.text, kListEndSection);
            span.slot = span.listEnd ? -1 : SectionSlot(line.text);
            scan.sections.push_back(span);
        } else if (!scan.sections.empty()) {
            SectionSpan& current = scan.sections.back();
            if (line.IsEmpty()) {
                if (!line.raw.empty()) current.sealed = true;  // the saver's padding after a section
            } else {
                current.sealed = false;
                std::string_view key, value;
                if (current.listEnd && line.KeyValue(key, value) && EqualsNoCase(Trim(key), kListEndCountKey))
                    scan.listEndCount = std::atoi(std::string(value).c_str());
            }
        }
    }
    if (!scan.sections.empty()) {
        scan.sections.back().end = rest.size();
        scan.listEndLast = scan.sections.back().listEnd;
    }
    return scan;
}

int ItemSections(const ListScan& scan) {
    return static_cast<int>(std::count_if(scan.sections.begin(), scan.sections.end(),
                                          [](const SectionSpan& s) { return s.slot >= 0; }));
}

// Whether a list text is whole, measured against the data block it was made from (the recovery
// text): the block itself (a list never saved yet), or a saved list that ends with its "[ListEnd]"
// count after sections each written out whole. A list without that end (one of an older build, or
// the block's text with changes of someone's own) counts as whole when it ends with a line break,
// has a section for every file of the block, and, unless it is in the block's form (with sections
// such as [Tote]), every section of it was written out whole.
bool WholeList(std::string_view text, const ListScan& scan, std::string_view recovery) {
    if (text == recovery) return true;
    if (scan.damagedBytes) return false;
    if (scan.sections.empty()) return Trim(text).empty();
    if (!scan.endsWithBreak) return false;
    const bool blockForm = std::any_of(scan.sections.begin(), scan.sections.end(),
                                       [](const SectionSpan& s) { return s.slot < 0 && !s.listEnd; });
    for (const SectionSpan& s : scan.sections)
        if (s.slot >= 0 && !s.sealed && (!blockForm || scan.listEndCount >= 0)) return false;
    if (scan.listEndCount >= 0) return scan.listEndLast && scan.listEndCount == ItemSections(scan);
    std::set<int> have;
    for (const SectionSpan& s : scan.sections)
        if (s.slot >= 0) have.insert(s.slot);
    for (const SectionSpan& s : ScanList(recovery).sections)
        if (s.slot >= 0 && !have.count(s.slot)) return false;
    return true;
}

}  // namespace

bool DownloadList::NoCaseLess::operator()(std::string_view a, std::string_view b) const {
    return CompareNoCase(a, b) < 0;
}

DownloadList::DownloadList(std::string listPath) : m_listPath(std::move(listPath)) {}

DownloadList::~DownloadList() = default;

CProfile& DownloadList::Profile() const {
    return m_profile ? *m_profile : CProfile::User();
}

// ---- Items ----

void DownloadList::CreateItems() {
    for (int slot = 0; slot < kSlots; ++slot) EnsureItem(slot);
}

DownloadItem* DownloadList::Item(int slot) const {
    return ValidSlot(slot) ? m_items[static_cast<size_t>(slot)].get() : nullptr;
}

DownloadItem* DownloadList::EnsureItem(int slot) {
    if (!ValidSlot(slot)) return nullptr;
    auto& item = m_items[static_cast<size_t>(slot)];
    if (!item) {
        try {
            item = std::make_unique<DownloadItem>(this, slot);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return item.get();
}

// ---- Per-slot tables ----

int DownloadList::OwnerWindow(int slot) const {
    return ValidSlot(slot) ? m_ownerWindows[static_cast<size_t>(slot)].load() : 0;
}

void DownloadList::SetOwnerWindow(int slot, int handle) {
    if (ValidSlot(slot)) m_ownerWindows[static_cast<size_t>(slot)] = handle;
}

std::string DownloadList::LockName(int slot) {
    char buf[16];
    snprintf(buf, sizeof buf, "WF%i", ValidSlot(slot) ? slot : 0);
    return buf;
}

int DownloadList::JobCount(int slot) const {
    return ValidSlot(slot) ? m_jobCounts[static_cast<size_t>(slot)].load() : 0;
}

void DownloadList::SetJobCount(int slot, int count) {
    if (ValidSlot(slot)) m_jobCounts[static_cast<size_t>(slot)] = count;
}

std::string DownloadList::ErrorText(int slot) const {
    if (!ValidSlot(slot)) return std::string();
    CSafeSingleLock named(kErrorTextLockName);
    std::lock_guard<std::mutex> g(m_textsMutex);
    return m_texts[static_cast<size_t>(slot)].error;
}

void DownloadList::SetErrorText(int slot, std::string_view text) {
    if (!ValidSlot(slot)) return;
    CSafeSingleLock named(kErrorTextLockName);
    std::lock_guard<std::mutex> g(m_textsMutex);
    m_texts[static_cast<size_t>(slot)].error.assign(text);
}

std::string DownloadList::JobStatusText(int slot) const {
    if (!ValidSlot(slot)) return std::string();
    std::lock_guard<std::mutex> g(m_textsMutex);
    return m_texts[static_cast<size_t>(slot)].jobStatus;
}

void DownloadList::SetJobStatusText(int slot, std::string_view text) {
    if (!ValidSlot(slot)) return;
    std::lock_guard<std::mutex> g(m_textsMutex);
    m_texts[static_cast<size_t>(slot)].jobStatus.assign(text);
}

std::string DownloadList::WindowStatusText(int slot) const {
    if (!ValidSlot(slot)) return std::string();
    std::lock_guard<std::mutex> g(m_textsMutex);
    return m_texts[static_cast<size_t>(slot)].windowStatus;
}

void DownloadList::SetWindowStatusText(int slot, std::string_view text) {
    if (!ValidSlot(slot)) return;
    std::lock_guard<std::mutex> g(m_textsMutex);
    m_texts[static_cast<size_t>(slot)].windowStatus.assign(text);
}

void DownloadList::OnNewUrl(int slot) {
    if (!ValidSlot(slot)) return;
    m_jobCounts[static_cast<size_t>(slot)] = 0;
    SetErrorText(slot, "");
}

// ---- List-wide values ----

void DownloadList::RaiseHighestSlot(int slot) {
    if (!ValidSlot(slot)) return;
    int cur = m_highestSlot.load();
    while (slot > cur && !m_highestSlot.compare_exchange_weak(cur, slot)) {
    }
}

DownloadList::TextSet& DownloadList::SetOf(SharedSet set) {
    return set == SharedSet::Urls ? m_urls : set == SharedSet::UrlFileNames ? m_urlFileNames : m_localPaths;
}

const DownloadList::TextSet& DownloadList::SetOf(SharedSet set) const {
    return set == SharedSet::Urls ? m_urls : set == SharedSet::UrlFileNames ? m_urlFileNames : m_localPaths;
}

bool DownloadList::Contains(SharedSet set, std::string_view value) const {
    std::lock_guard<std::mutex> g(m_setsMutex);
    const TextSet& s = SetOf(set);
    return s.find(value) != s.end();
}

void DownloadList::ReplaceInSet(SharedSet set, std::string_view oldValue, std::string_view newValue) {
    std::lock_guard<std::mutex> g(m_setsMutex);
    TextSet& s = SetOf(set);
    if (!oldValue.empty()) {
        auto it = s.find(oldValue);
        if (it != s.end()) s.erase(it);
    }
    if (!newValue.empty()) s.emplace(newValue);
}

std::string DownloadList::DefaultDir() const {
    std::string dir = NormalSeparators(Profile().GetString("SharedConfig", "DefaultDir", ""));
    // An unset or blank setting would put files at the root: use the user's download folder.
    if (Trim(dir).empty()) dir = NormalSeparators(UserFolder("DOWNLOAD"));
    if (dir.empty() || !IsSeparator(dir.back())) dir += PreferredSeparator();
    return dir;
}

// ---- Operations ----

void DownloadList::DeleteOwnFile(const std::string& pathIn) const {
    // The names come from the list file: only a plain file inside our own state folder is ours to
    // delete, whatever the text says.
    namespace fs = std::filesystem;
    std::string path = NormalSeparators(pathIn);
    std::string state = StateFolder();
    if (path.empty() || state.empty()) return;
    std::error_code ec;
    fs::path real = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return;
    fs::path root = fs::weakly_canonical(fs::path(state), ec);
    if (ec) return;
    std::string r = root.string(), p = real.string();
    if (r.empty() || SamePath(p, r) || !IsAtOrBelowPath(p, r)) return;
    if (!fs::is_regular_file(fs::symlink_status(real, ec))) return;
    fs::remove(real, ec);
}

void DownloadList::RemoveItem(int slot) {
    DownloadItem* item = Item(slot);
    if (!item) return;
    {
        auto lock = item->Lock();
        std::string torrent = item->Text(TextField::TorrentFile);
        std::string announce = item->Text(TextField::AnnounceFile);
        if (!torrent.empty()) DeleteOwnFile(torrent);
        if (!announce.empty()) DeleteOwnFile(announce);
        item->Reset();  // takes the URL, file name and path out of the shared sets
        item->MarkChanged();
    }
    SetJobStatusText(slot, "");
    // Locks are taken by the saver; the item lock is released by now (lock order).
    if (saveIfDue && !saveIfDue() && saveItemInPlace) saveItemInPlace(slot);
}

int DownloadList::NextItem(int exceptSlot) const {
    const int limit = WalkLimit(HighestSlot());
    for (int slot = 0; slot <= limit; ++slot) {
        if (slot == exceptSlot) continue;
        const DownloadItem* item = Item(slot);
        // A finished file is never started again.
        if (item && !item->Url().empty() && !item->IsFinished()) return slot;
    }
    return -1;
}

int DownloadList::WaitingCount(int exceptSlot) const {
    const bool exact = Profile().GetInt("SharedConfig", "ExactOrdering", 0) != 0;
    const int limit = WalkLimit(HighestSlot());
    int count = 0;
    for (int slot = 0; slot <= limit; ++slot) {
        if (slot == exceptSlot || OwnerWindow(slot) != 0 || JobCount(slot) != 0) continue;
        const DownloadItem* item = Item(slot);
        if (!item || item->Url().empty() || item->IsFinished()) continue;
        if (!exact && item->Count(CountField::Priority) == 6) continue;
        ++count;
    }
    return count;
}

// ---- Reading the list file ----

void DownloadList::RecoverInterruptedSave() {
    // A non-empty "000" file means a save of an older run stopped half-way: it holds the last whole
    // list, and the file under the list's name is set aside as "001".
    if (m_listPath.size() < 3) return;
    const std::string backup = ListBackupPath(m_listPath, "000");
    const std::string damaged = ListBackupPath(m_listPath, "001");
    if (FileSize(backup) <= 0) return;
    RemoveFile(damaged);
    RenameFile(m_listPath, damaged);
    RenameFile(backup, m_listPath);
}

void DownloadList::FinishSection(DownloadItem* item, bool hasFile, const std::string& file) {
    if (!item) return;
    // The path may name a folder whose file name comes from the URL, which can follow it.
    if (hasFile) item->SetFile(AnchoredLoadedFile(file, DefaultDir()));
    // Before anything computes a segment's start from what the text said.
    ClampLoadedSegments(*item);
    if (item->Segments().SegmentCount() > 0) item->Segments().FillUnknownStarts();
    if (item->RawUrl().empty()) return;  // a free slot stays dirty, so it is written out empty
    item->SetDirty(false);
    CheckAgainstDisk(item);
}

void DownloadList::TrustFilesOnDisk(int slot) {
    DownloadItem* item = Item(slot);
    if (!item || item->RawUrl().empty() || item->RawLocalPath().empty()) return;
    CheckAgainstDisk(item);
}

void DownloadList::CheckAgainstDisk(DownloadItem* item) {
    if (item->IsFinished()) {  // its file may have been moved or opened since: leave it as recorded
        if (item->DoneCount() > 0) item->SetFresh(false);
        return;
    }

    // Check what the section says against the partial file; what no longer matches is fetched
    // again, and the item stays dirty so the corrected values reach the file.
    const std::string path = item->RawLocalPath();
    const int64_t length = RegularFileLength(path);
    const std::string finalPath = FinalNameOfPartial(path);
    // Left as recorded for the start-up's check of the file under its final name.
    if (!finalPath.empty() && MayBeFinishedUnderFinalName(length, RegularFileLength(finalPath), item->Size()))
        return;
    const bool segmented = item->Segments().SegmentCount() > 0;
    // The roll-back step of the output file comes later; here the resume position is only brought
    // to what the file really holds. A segmented file is pre-allocated: its length says nothing,
    // and its map is trusted as far as it goes.
    const int64_t done = segmented
                             ? std::min(item->DoneCount(), std::max<int64_t>(length, 0))
                             : TrustedDoneCount(item->DoneCount(), WrittenFileLength(path), item->Size());
    if (done != item->DoneCount()) item->SetDoneCount(done);
    if (item->DoneCount() > 0) item->SetFresh(false);
    if (segmented) item->Segments().ResetLostSegments(length);
}

bool DownloadList::ReadSections(std::string_view text,
                                const std::function<bool(int slot, bool sealed)>& take) {
    const ListScan scan = ScanList(text);
    for (const SectionSpan& span : scan.sections) {
        if (span.slot < 0 || !take(span.slot, span.sealed)) continue;
        RaiseHighestSlot(span.slot);
        DownloadItem* item = EnsureItem(span.slot);
        if (!item) {
            ShowMessageBox(AppText(IDS_OUT_OF_MEMORY), MB_OK | MB_ICONSTOP);
            return false;
        }
        bool hasFile = false;
        std::string file;
        IniLineReader reader(text.substr(span.begin, span.end - span.begin));
        bool header = true;
        for (IniLine line; reader.Next(line);) {
            if (line.IsEmpty()) continue;
            if (header) {  // the section's own "[...]" line
                header = false;
                continue;
            }
            std::string_view key, value;
            if (!line.KeyValue(key, value)) continue;
            if (EqualsNoCase(key, "File")) {
                hasFile = true;
                file.assign(value);
                continue;
            }
            item->ApplyListKey(key, value);
        }
        FinishSection(item, hasFile, file);
    }
    return true;
}

void DownloadList::SetAsideDamagedList() {
    // Kept under the "001" name, as the reader does with the list of an interrupted save: it may
    // still tell someone what happened. A folder in the list's place is moved aside the same way.
    const std::string damaged = ListBackupPath(m_listPath, "001");
    FileInfo info;
    if (PathInfo(damaged, info)) {
        if (info.kind == FileInfo::kFolder)
            RemoveEmptyFolder(damaged);
        else
            RemoveFile(damaged);
    }
    RenameFile(m_listPath, damaged);
}

bool DownloadList::LoadList() {
    // Wait for a running save (bounded). The saver replaces the file atomically, so reading after
    // the wait ran out is still safe; moving files about is not, and waits for a later start.
    CSafeSingleLock flushLock(kFlushLockName, LockScope::AllProcesses);
    CSafeSingleLock writeLock(kWriteLockName, LockScope::AllProcesses);
    const bool mayMoveFiles = flushLock.Locked() && writeLock.Locked();
    if (mayMoveFiles) RecoverInterruptedSave();
    m_damaged = false;
    m_recordLost.clear();

    FileInfo info;
    const bool present = PathInfo(m_listPath, info);
    std::string text;
    bool readable = !present;
    if (present && info.kind == FileInfo::kRegular && info.size <= kLargestList)
        readable = ReadWholeFile(m_listPath, text, true);
    // The working copy of an XML block holds the block's settings in the keyed store's form and no
    // files (the list is read from the INI form only): it stays as it is.
    if (readable && IniStore::IsXmlText(text)) return true;
    const ListScan scan = ScanList(text);

    std::string recovery;
    if (present && m_recoverySource) recovery = m_recoverySource();
    bool damaged = !readable;
    if (!damaged && present && m_recoverySource)
        damaged = !WholeList(text, scan, recovery);
    else if (!damaged)
        damaged = scan.damagedBytes || (scan.sections.empty() && !Trim(text).empty());

    if (!damaged) {
        const bool ok = ReadSections(text, [](int, bool) { return true; });
        if (scan.sections.empty() && FileSize(m_listPath) > 0) WriteFileAtomic(m_listPath, "");
        FillAllUnknownStarts();
        return ok;
    }

    // What the damaged list still holds whole is kept: every section written out whole, before the
    // first byte that is no list's. The files it lost come back from the data block, so nothing of
    // the run is forgotten; their partial files are fetched again into the same names.
    m_damaged = true;
    m_recordLost.clear();
    std::set<int> kept;
    const std::string_view usable = std::string_view(text).substr(0, scan.usable);
    bool ok = ReadSections(usable, [&](int slot, bool sealed) {
        if (!sealed) return false;
        kept.insert(slot);
        return true;
    });
    if (ok && !recovery.empty())
        ok = ReadSections(recovery, [&](int slot, bool) {
            if (kept.count(slot) != 0) return false;
            m_recordLost.insert(slot);
            return true;
        });
    FillAllUnknownStarts();
    if (mayMoveFiles) SetAsideDamagedList();
    // Nothing on disk describes the list now: the next save writes it whole.
    SetListDirty(true);
    return ok;
}

void DownloadList::FillAllUnknownStarts() {
    for (int s = 0; s < kSavedSlots; ++s) {
        DownloadItem* it = Item(s);
        if (it && it->Segments().SegmentCount() > 0) it->Segments().FillUnknownStarts();
    }
}

// ---- What the saver needs ----

std::string DownloadList::SectionBody(int slot) {
    DownloadItem* item = Item(slot);
    if (!item) return std::string();
    auto lock = item->Lock();
    if (item->RawUrl().empty()) return std::string();
    return item->ItemText() + item->SegmentText();
}

void DownloadList::MarkSlotWritten(int slot) {
    if (DownloadItem* item = Item(slot)) item->SetDirty(false);
}

bool DownloadList::IsItemDirty(int slot) const {
    const DownloadItem* item = Item(slot);
    return item && item->IsDirty();
}

}  // namespace wf
