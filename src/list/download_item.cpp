#include "list/download_item.h"

#include <time.h>

#include <cstdio>

#include "app/app_name.h"
#include "list/download_list.h"
#include "list/scramble.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "util/encoding.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr const char* kTextKeys[] = {
    "TIME",         "URLsav",         "TorrentFile",  "TorrAnnounceFile",
    "TorrInfoHash", "TorrAssistFile", "TorrBitfield", "LastMod",
    "Pct",          "EstTime",        "PostData",     "SrcURL",
    "Referer",      "Desc",           "User",         "Pass",
    "ResumeStr",    "AddedAt",        "Folder",       "Playlist",
    "MIME",         "ServerDate",     "MD5",          "ExtraFlags",
    "ExtraInfo",    "Custom",         "ETag",         "TagOrigin",
};
static_assert(std::size(kTextKeys) == static_cast<size_t>(TextField::kCount));

struct CountInfo {
    const char* key;
    int32_t initial;
};
constexpr CountInfo kCounts[] = {
    {"TorrPieceLen", 0}, {"Stupid", 0},    {"FML", 0},       {"Resumes", 0},     {"MirrorChked", 0},
    {"RolledBack", 0},   {"HTML", 0},      {"FTPSearch", 0}, {"RunWhenDone", 0}, {"ExtraNotify", 0},
    {"Upload", 0},       {"ResumeNum", 0}, {"Priority", 3},  {"Order", -1},      {"AutoSeg", 0},
    {"HasAlts", 0},      {"WinX", -1},     {"WinY", -1},     {"WinW", -1},       {"WinH", -1},
    {"Elapsed", 0},      {"Finished", 0},
};
static_assert(std::size(kCounts) == static_cast<size_t>(CountField::kCount));

size_t Index(TextField f) {
    return static_cast<size_t>(f);
}
size_t Index(CountField f) {
    return static_cast<size_t>(f);
}

// Initial values of the texts that do not start empty.
std::string InitialText(TextField f) {
    if (f == TextField::DoneText) return "0%";
    if (f == TextField::ResumeAnswer) return "???";
    return std::string();
}

// A value goes on one line of the file: a line break inside it would start a key of its own.
void Line(std::string& out, std::string_view key, std::string_view value) {
    out.append(key);
    out += '=';
    for (char c : value) out += (c == '\r' || c == '\n' || c == '\0') ? ' ' : c;
    out += "\r\n";
}

void LineIfSet(std::string& out, std::string_view key, std::string_view value) {
    if (!value.empty()) Line(out, key, value);
}

std::string LocalTimeText() {
    std::tm tmv{};
    LocalCalendarTime(Clock().UnixTime(), tmv);
    char buf[40];
    snprintf(buf, sizeof buf, "%04i/%02i/%02i %02i:%02i", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min);
    return buf;
}

std::string NormaliseChecksum(std::string_view text) {
    if (!text.empty() && text[0] == '!') return HexUpper(Base64Decode(text.substr(1)));
    std::string value(text);
    if (value.size() > 32) {
        size_t eq = value.find('=');
        if (eq != std::string::npos) value = value.substr(eq + 1);
        // Blanks around the digest are no part of it; without this a trailing blank would leave
        // nothing but that blank.
        value = Trim(value);
        size_t blank = value.rfind(' ');
        if (blank != std::string::npos && blank != 0) value = value.substr(blank);
        value = Trim(value);
    }
    return value;
}

// The number after a key's prefix; -1 when the rest is not a plain decimal number.
int KeyNumber(std::string_view key, size_t prefixLength) {
    std::string_view rest = key.substr(prefixLength);
    if (rest.empty() || rest.size() > 6) return -1;
    int n = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

const char* ListKeyOf(TextField field) {
    return kTextKeys[Index(field)];
}
const char* ListKeyOf(CountField field) {
    return kCounts[Index(field)].key;
}

DownloadItem::DownloadItem(DownloadList* list, int slot) : m_list(list), m_slot(slot) {
    InitValues();
}

DownloadItem::~DownloadItem() = default;

void DownloadItem::InitValues() {
    m_url.clear();
    m_currentUrl.clear();
    m_urlFileName.clear();
    m_urlHost.clear();
    m_localPath.clear();
    for (size_t i = 0; i < m_texts.size(); ++i) m_texts[i] = InitialText(static_cast<TextField>(i));
    for (Alternate& a : m_alts) a = Alternate{};
    for (AltMeasure& m : m_altMeasures) m = AltMeasure{};
    for (size_t i = 0; i < m_counts.size(); ++i) m_counts[i] = kCounts[i].initial;
    m_doneCount = 0;
    m_size = 0;
    m_sent = 0;
    m_dirty = false;
    m_noUrl = true;
    m_torrentMark = false;
    m_finishing = false;
    m_fresh = true;
    m_segments.Clear();
}

std::string DownloadItem::SlotText() const {
    char buf[16];
    snprintf(buf, sizeof buf, "%04i", m_slot);
    return buf;
}

void DownloadItem::MarkChanged() {
    m_dirty = true;
    if (m_list) {
        m_list->SetListDirty(true);
        m_list->SetDisplayDirty(true);
    }
}

// ---- URL ----

std::string DownloadItem::EffectiveUrlLocked() const {
    if (m_noUrl) return std::string();
    return m_currentUrl.empty() ? m_url : m_currentUrl;
}

std::string DownloadItem::Url() const {
    Guard g(m_mutex);
    return ApplyAppName(EffectiveUrlLocked());
}

std::string DownloadItem::RawUrl() const {
    Guard g(m_mutex);
    return m_url;
}

std::string DownloadItem::CurrentUrl() const {
    Guard g(m_mutex);
    return m_currentUrl;
}

void DownloadItem::SetCurrentUrl(std::string_view url) {
    Guard g(m_mutex);
    m_currentUrl.assign(url);
}

std::string DownloadItem::UrlFileName() const {
    Guard g(m_mutex);
    return m_urlFileName;
}

std::string DownloadItem::UrlHost() const {
    Guard g(m_mutex);
    return m_urlHost;
}

void DownloadItem::SetURL(std::string_view urlIn) {
    Guard g(m_mutex);
    const bool wasEmpty = m_url.empty();
    if ((urlIn.empty() || urlIn[0] == '#') && !wasEmpty) return;

    bool encoded = false;
    std::string url = DecodeStoredText(urlIn, m_slot, encoded);
    if (encoded && m_list) m_list->SetHideUrls(true);
    url = Trim(url);
    // A URL is one line of the list file and of a request; bytes that could break either are refused.
    if (HasControlBytes(url)) return;
    if (url == m_url || StartsWithNoCase(url, "torrpeer://")) return;

    if (m_list) {
        m_list->ReplaceInSet(DownloadList::SharedSet::Urls, m_url, url);
    }
    std::string fileName = FileNameFromUrl(url);
    if (m_list) m_list->ReplaceInSet(DownloadList::SharedSet::UrlFileNames, m_urlFileName, fileName);
    m_url = std::move(url);
    m_urlFileName = std::move(fileName);
    m_urlHost = wf::UrlHost(m_url);
    m_counts[Index(CountField::Stupid)] = 0;
    m_noUrl = m_url.empty();
    MarkChanged();

    if (wasEmpty) {
        if (m_list) m_list->OnNewUrl(m_slot);
        m_finishing = false;
    }
    if (m_list) m_list->RaiseHighestSlot(m_slot);
}

// ---- Local path ----

std::string DownloadItem::LocalPath() const {
    Guard g(m_mutex);
    return ApplyAppName(m_localPath);
}

std::string DownloadItem::RawLocalPath() const {
    Guard g(m_mutex);
    return m_localPath;
}

std::string DownloadItem::FileNameForFolder() const {
    std::string name = UnescapeUrl(FileNameFromUrl(EffectiveUrlLocked()));
    name = ReplaceChar(name, ':', '-');
    name = ReplaceChar(name, '|', '-');
    name = ReplaceAll(name, "&amp;", "&");
    name = ReplaceAll(name, "&apos;", "'");
    name = ReplaceAll(name, "&nbsp;", "-");
    name = ReplaceAll(name, "&lt;", "-");
    name = ReplaceAll(name, "&gt;", "-");
    for (char bad : {'<', '>', '/', '"'}) name = ReplaceChar(name, bad, '-');
    // Whatever the URL said, the name stays one component inside the chosen folder.
    return SafeFileComponent(name);
}

std::string DownloadItem::DefaultFolder() const {
    if (m_list) return m_list->DefaultDir();
    std::string dir = NormalSeparators(CProfile::User().GetString("SharedConfig", "DefaultDir", ""));
    if (Trim(dir).empty()) dir = NormalSeparators(UserFolder("DOWNLOAD"));
    if (dir.empty() || !IsSeparator(dir.back())) dir += PreferredSeparator();
    return dir;
}

void DownloadItem::SetFile(std::string_view pathIn) {
    Guard g(m_mutex);
    std::string path = NormalSeparators(pathIn);
    if (path == m_localPath) return;
    if (!path.empty() && IsSeparator(path.back())) {
        path += FileNameForFolder() + kPartialSuffix;
    } else if (!path.empty() && RootLength(path) == 0 && path.find(PreferredSeparator()) == std::string::npos) {
        path = DefaultFolder() + path;
    }
    if (path == m_localPath) return;
    if (m_list) m_list->ReplaceInSet(DownloadList::SharedSet::LocalPaths, m_localPath, path);
    m_localPath = std::move(path);
    MarkChanged();
    if (m_list) m_list->RaiseHighestSlot(m_slot);
}

std::string DownloadItem::Description() const {
    Guard g(m_mutex);
    return ApplyAppName(m_texts[Index(TextField::Description)]);
}

std::string DownloadItem::DoneText() const {
    std::string stored;
    {
        Guard g(m_mutex);
        stored = m_texts[Index(TextField::DoneText)];
    }
    if (!stored.empty()) return ApplyAppName(stored);
    const int64_t size = m_size.load();
    if (size > 0) {
        char buf[24];
        snprintf(buf, sizeof buf, "%i%%", static_cast<int>(m_doneCount.load() * 100 / size));
        return buf;
    }
    return "0%";
}

std::string DownloadItem::SizeText() const {
    const int64_t size = m_size.load();
    char buf[48];
    if (size == 0) return "???";
    if (size <= 999)
        snprintf(buf, sizeof buf, "%lu bytes", static_cast<unsigned long>(size));
    else if (size <= 10000000)
        snprintf(buf, sizeof buf, "%luk", static_cast<unsigned long>(size / 1024));
    else
        snprintf(buf, sizeof buf, "%.2fMB", static_cast<double>(size / 1024) / 1024.0);
    return buf;
}

// ---- Other texts ----

std::string DownloadItem::Text(TextField field) const {
    if (field >= TextField::kCount) return std::string();
    Guard g(m_mutex);
    return m_texts[Index(field)];
}

void DownloadItem::SetText(TextField field, std::string_view valueIn) {
    if (field >= TextField::kCount) return;
    std::string value(valueIn);
    if (field == TextField::Checksum) value = NormaliseChecksum(value);
    if (field == TextField::AddedAt && EqualsNoCase(value, "now")) value = LocalTimeText();

    Guard g(m_mutex);
    if (field == TextField::TorrentFile || field == TextField::InfoHash) m_torrentMark = !value.empty();
    std::string& slot = m_texts[Index(field)];
    if (slot == value) return;
    slot = std::move(value);
    if (field != TextField::Time) MarkChanged();
}

void DownloadItem::AddFlagWord(std::string_view word) {
    if (word.empty()) return;
    Guard g(m_mutex);
    std::string words = m_texts[Index(TextField::FlagWords)];
    if (words.find(word) != std::string::npos) return;
    if (!words.empty()) words += ", ";
    words.append(word);
    SetText(TextField::FlagWords, words);
}

bool DownloadItem::HasFlagWord(std::string_view word) const {
    Guard g(m_mutex);
    return m_texts[Index(TextField::FlagWords)].find(word) != std::string::npos;
}

// ---- Numbers ----

int32_t DownloadItem::Count(CountField field) const {
    if (field >= CountField::kCount) return 0;
    return m_counts[Index(field)].load();
}

void DownloadItem::SetCount(CountField field, int32_t value) {
    if (field >= CountField::kCount) return;
    // The quirk mark only matters for plain downloads.
    if (field == CountField::Stupid && m_segments.Segmented() != 0) value = 0;
    if (m_counts[Index(field)].exchange(value) != value) MarkChanged();
}

void DownloadItem::SetDoneCount(int64_t value) {
    if (m_doneCount.exchange(value) != value) MarkChanged();
}

void DownloadItem::SetSize(int64_t value) {
    if (value < 0) value = 0;
    if (m_size.exchange(value) != value) MarkChanged();
}

void DownloadItem::SetSent(int64_t value) {
    if (m_sent.exchange(value) != value) MarkChanged();
}

// ---- Alternates ----

std::string DownloadItem::AltUrl(int n) const {
    return ApplyAppName(RawAltUrl(n));
}

std::string DownloadItem::RawAltUrl(int n) const {
    if (n < 0 || n >= kAlternates) return std::string();
    Guard g(m_mutex);
    return m_alts[static_cast<size_t>(n)].url;
}

std::string DownloadItem::AltUser(int n) const {
    if (n < 0 || n >= kAlternates) return std::string();
    Guard g(m_mutex);
    return m_alts[static_cast<size_t>(n)].user;
}

std::string DownloadItem::AltPassword(int n) const {
    if (n < 0 || n >= kAlternates) return std::string();
    Guard g(m_mutex);
    return m_alts[static_cast<size_t>(n)].password;
}

void DownloadItem::SetAltUrl(int n, std::string_view url) {
    if (n < 0 || n >= kAlternates || HasControlBytes(url)) return;
    Guard g(m_mutex);
    std::string& slot = m_alts[static_cast<size_t>(n)].url;
    if (slot == url) return;
    slot.assign(url);
    MarkChanged();
}

void DownloadItem::SetAltUser(int n, std::string_view user) {
    if (n < 0 || n >= kAlternates) return;
    Guard g(m_mutex);
    std::string& slot = m_alts[static_cast<size_t>(n)].user;
    if (slot == user) return;
    slot.assign(user);
    MarkChanged();
}

void DownloadItem::SetAltPassword(int n, std::string_view password) {
    if (n < 0 || n >= kAlternates) return;
    Guard g(m_mutex);
    std::string& slot = m_alts[static_cast<size_t>(n)].password;
    if (slot == password) return;
    slot.assign(password);
    MarkChanged();
}

AltMeasure DownloadItem::AltMeasurement(int n) const {
    if (n < 0 || n >= kAlternates) return AltMeasure{};
    Guard g(m_mutex);
    return m_altMeasures[static_cast<size_t>(n)];
}

void DownloadItem::SetAltMeasurement(int n, const AltMeasure& measure) {
    if (n < 0 || n >= kAlternates) return;
    Guard g(m_mutex);
    m_altMeasures[static_cast<size_t>(n)] = measure;
}

// ---- State ----

void DownloadItem::Reset() {
    Guard g(m_mutex);
    if (m_list) {
        m_list->ReplaceInSet(DownloadList::SharedSet::Urls, m_url, "");
        m_list->ReplaceInSet(DownloadList::SharedSet::UrlFileNames, m_urlFileName, "");
        m_list->ReplaceInSet(DownloadList::SharedSet::LocalPaths, m_localPath, "");
    }
    InitValues();
}

// ---- List file ----

std::string DownloadItem::ItemText() const {
    Guard g(m_mutex);
    if (m_url.empty()) return std::string();
    const auto text = [this](TextField f) -> const std::string& { return m_texts[Index(f)]; };
    const auto count = [this](CountField f) { return m_counts[Index(f)].load(); };
    const bool hide = m_list && m_list->HideUrls();
    const std::string& saved = text(TextField::SavedUrl).empty() ? m_url : text(TextField::SavedUrl);

    std::string out;
    out.reserve(1024);
    Line(out, "TIME", text(TextField::Time));
    if (hide) {
        Line(out, "URL", "CR:" + ScrambleText(m_url, m_slot));
        Line(out, "URLsav", "CR:" + ScrambleText(saved, m_slot));
    } else {
        Line(out, "URL", m_url);
        Line(out, "URLsav", saved);
    }
    Line(out, "File", m_localPath);
    if (m_doneCount != 0) Line(out, "Start", std::to_string(m_doneCount.load()));
    if (m_size != 0) Line(out, "Size", std::to_string(m_size.load()));
    if (m_sent != 0) Line(out, "Sent", std::to_string(m_sent.load()));
    for (TextField f : {TextField::SourcePage, TextField::Referer, TextField::LastMod, TextField::ETag,
                        TextField::TagOrigin, TextField::Description, TextField::DoneText,
                        TextField::Estimate, TextField::User})
        LineIfSet(out, ListKeyOf(f), text(f));
    if (!text(TextField::Password).empty()) Line(out, "Pass", ScrambleText(text(TextField::Password), 0));
    for (TextField f : {TextField::ResumeAnswer, TextField::AddedAt, TextField::Folder, TextField::Playlist,
                        TextField::PostData, TextField::Mime, TextField::ServerDate, TextField::Checksum})
        LineIfSet(out, ListKeyOf(f), text(f));
    if (!text(TextField::ExtraFlags).empty())
        Line(out, "ExtraFlags", ScrambleText(text(TextField::ExtraFlags), 0));
    for (TextField f :
         {TextField::FlagWords, TextField::Custom, TextField::TorrentFile, TextField::AnnounceFile,
          TextField::InfoHash, TextField::AssistFile, TextField::Bitfield})
        LineIfSet(out, ListKeyOf(f), text(f));
    for (CountField f : {CountField::TorrPieceLen, CountField::Stupid, CountField::Fml, CountField::Resumes,
                         CountField::MirrorChecked, CountField::RolledBack, CountField::Html,
                         CountField::FtpSearch, CountField::RunWhenDone, CountField::ExtraNotify})
        if (count(f) != 0) Line(out, ListKeyOf(f), std::to_string(count(f)));
    if (count(CountField::ResumeNum) > 0)
        Line(out, "ResumeNum", std::to_string(count(CountField::ResumeNum)));
    if (count(CountField::Priority) != 3) Line(out, "Priority", std::to_string(count(CountField::Priority)));
    if (count(CountField::Order) >= 0) Line(out, "Order", std::to_string(count(CountField::Order)));
    if (count(CountField::Elapsed) >= 0) Line(out, "Elapsed", std::to_string(count(CountField::Elapsed)));
    if (count(CountField::AutoSeg) != 0) Line(out, "AutoSeg", std::to_string(count(CountField::AutoSeg)));
    Line(out, "Upload", std::to_string(count(CountField::Upload)));
    if (count(CountField::Finished) != 0) Line(out, "Finished", std::to_string(count(CountField::Finished)));
    for (CountField f : {CountField::WinX, CountField::WinY, CountField::WinW, CountField::WinH})
        if (count(f) != -1) Line(out, ListKeyOf(f), std::to_string(count(f)));
    if (count(CountField::HasAlts) != 0) {
        Line(out, "HasAlts", std::to_string(count(CountField::HasAlts)));
        for (int n = 0; n < kAlternates; ++n) {
            const Alternate& a = m_alts[static_cast<size_t>(n)];
            const std::string num = std::to_string(n);
            if (!a.url.empty())
                Line(out, "Alt" + num, hide ? "CR:" + ScrambleText(a.url, m_slot + 10 * n) : a.url);
            if (!a.user.empty()) Line(out, "AltU" + num, a.user);
            if (!a.password.empty()) Line(out, "AltP" + num, ScrambleText(a.password, 0));
        }
    }
    return out;
}

std::string DownloadItem::SegmentText() const {
    Guard g(m_mutex);
    if (m_url.empty()) return std::string();
    return m_segments.SegmentText();
}

bool DownloadItem::ApplyAltKey(std::string_view key, std::string_view value) {
    // Longer prefixes first: "AltU1" must not be read as alternate "U1".
    if (StartsWithNoCase(key, "AltU")) {
        SetAltUser(KeyNumber(key, 4), value);
    } else if (StartsWithNoCase(key, "AltP")) {
        SetAltPassword(KeyNumber(key, 4), UnscrambleText(value, 0));
    } else if (StartsWithNoCase(key, "Alt")) {
        int n = KeyNumber(key, 3);
        if (n < 0 || n >= kAlternates) return true;
        bool encoded = false;
        std::string url = DecodeStoredText(value, m_slot + 10 * n, encoded);
        if (encoded && m_list) m_list->SetHideUrls(true);
        NormalisedUrl parts = NormaliseUrl(Trim(url));
        SetAltUrl(n, parts.url);
        if (!parts.user.empty()) SetAltUser(n, parts.user);
        if (!parts.password.empty()) SetAltPassword(n, parts.password);
    } else {
        return false;
    }
    return true;
}

bool DownloadItem::ApplySegmentKey(std::string_view key, std::string_view value) {
    if (EqualsNoCase(key, "Seg")) {
        m_segments.SetSegmented(ParseCount(value));
    } else if (EqualsNoCase(key, "SegNum")) {
        m_segments.SetConnections(ParseCount(value));
    } else if (EqualsNoCase(key, "SegDone")) {
        m_segments.SetDoneMarks(value);
    } else if (EqualsNoCase(key, "SegSize")) {
        m_segments.SetSegmentSize(ParseCount64(value));
    } else if (StartsWithNoCase(key, "CS")) {
        m_segments.SetPieceChecksum(KeyNumber(key, 2), value);
    } else if (StartsWithNoCase(key, "SegStart")) {
        m_segments.SetPosition(KeyNumber(key, 8), ParseCount64(value));
    } else if (StartsWithNoCase(key, "SegSHA") || StartsWithNoCase(key, "SegCHK")) {
        m_segments.SetPieceChecksum(KeyNumber(key, 6), value);
    } else {
        return false;
    }
    return true;
}

bool DownloadItem::ApplyListKey(std::string_view key, std::string_view value) {
    if (EqualsNoCase(key, "URL")) {
        SetURL(value);
    } else if (EqualsNoCase(key, "URLsav")) {
        bool encoded = false;
        std::string url = DecodeStoredText(value, m_slot, encoded);
        if (encoded && m_list) m_list->SetHideUrls(true);
        if (!HasControlBytes(url)) SetText(TextField::SavedUrl, url);
    } else if (EqualsNoCase(key, "File")) {
        SetFile(value);
    } else if (EqualsNoCase(key, "Start")) {
        SetDoneCount(ParseCount64(value));
    } else if (EqualsNoCase(key, "Size")) {
        SetSize(ParseCount64(value));
    } else if (EqualsNoCase(key, "Sent")) {
        SetSent(ParseCount64(value));
    } else if (EqualsNoCase(key, "Pass") || EqualsNoCase(key, "ExtraFlags")) {
        SetText(EqualsNoCase(key, "Pass") ? TextField::Password : TextField::ExtraFlags,
                UnscrambleText(value, 0));
    } else if (ApplySegmentKey(key, value) || ApplyAltKey(key, value)) {
        // handled
    } else {
        for (size_t i = 0; i < std::size(kTextKeys); ++i) {
            if (i == Index(TextField::SavedUrl) || !EqualsNoCase(key, kTextKeys[i])) continue;
            SetText(static_cast<TextField>(i), value);
            return true;
        }
        for (size_t i = 0; i < std::size(kCounts); ++i) {
            if (!EqualsNoCase(key, kCounts[i].key)) continue;
            SetCount(static_cast<CountField>(i), ParseCount(value));
            return true;
        }
        return false;
    }
    return true;
}

}  // namespace wf
