// DownloadItem: one file of the run -- its URLs, local path, sizes, login, alternates, flag words and
// segment map -- and its section of the list file.
//
// Items are shared by the user-interface thread, job threads and the list flusher. Texts are guarded
// by the item's own recursive mutex (Lock() for callers that need several steps at once); counts and
// byte counts are atomics that are read and written without it. Every setter that changes a stored
// value marks the item dirty and the list dirty and due for a redisplay.
//
// Local paths use "/"; a "\" in a path from a data block or a setting is read as a separator and
// turned into "/".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "list/segment_map.h"

namespace wf {

class DownloadList;

// The item's texts that have no behaviour of their own beyond storing (see SetText for the few
// that normalise).
enum class TextField : int {
    Time,          // TIME: kept from the file, written back; setting it marks nothing
    SavedUrl,      // URLsav
    TorrentFile,   // TorrentFile (sets the torrent mark)
    AnnounceFile,  // TorrAnnounceFile
    InfoHash,      // TorrInfoHash (sets the torrent mark)
    AssistFile,    // TorrAssistFile
    Bitfield,      // TorrBitfield
    LastMod,       // LastMod
    DoneText,      // Pct
    Estimate,      // EstTime
    PostData,      // PostData
    SourcePage,    // SrcURL
    Referer,       // Referer
    Description,   // Desc
    User,          // User
    Password,      // Pass (stored scrambled)
    ResumeAnswer,  // ResumeStr
    AddedAt,       // AddedAt ("now" stores the current time)
    Folder,        // Folder
    Playlist,      // Playlist
    Mime,          // MIME
    ServerDate,    // ServerDate
    Checksum,      // MD5 (normalised, see SetChecksum)
    ExtraFlags,    // ExtraFlags (stored scrambled)
    FlagWords,     // ExtraInfo
    Custom,        // Custom
    ETag,          // ETag: the entity tag of the version on disk, for If-Range
    TagOrigin,     // TagOrigin: the origin (scheme://host:port) that sent ETag and LastMod
    kCount
};

enum class CountField : int {
    TorrPieceLen,   // TorrPieceLen
    Stupid,         // Stupid: server-quirk mark, always 0 for a segmented item
    Fml,            // FML
    Resumes,        // Resumes
    MirrorChecked,  // MirrorChked
    RolledBack,     // RolledBack
    Html,           // HTML
    FtpSearch,      // FTPSearch
    RunWhenDone,    // RunWhenDone
    ExtraNotify,    // ExtraNotify
    Upload,         // Upload
    ResumeNum,      // ResumeNum
    Priority,       // Priority (initial 3)
    Order,          // Order (initial -1)
    AutoSeg,        // AutoSeg
    HasAlts,        // HasAlts
    WinX,           // WinX, WinY, WinW, WinH (initial -1)
    WinY,
    WinW,
    WinH,
    Elapsed,   // Elapsed: seconds spent downloading
    Finished,  // Finished: the file was completed; kept for the record, never fetched again
    kCount
};

// Measurements of one alternate (not stored in the list).
struct AltMeasure {
    int ping = 10000;
    int speed = 0;
    int64_t switchTime = 0;
};

class DownloadItem : private CSegmentMap::Owner {
  public:
    static constexpr int kAlternates = 16;
    static constexpr const char* kPartialSuffix = ".Wayfetch";

    // An item of list (may be null: an item on its own) in the given slot (-1: not in the list).
    explicit DownloadItem(DownloadList* list = nullptr, int slot = -1);
    ~DownloadItem() override;
    DownloadItem(const DownloadItem&) = delete;
    DownloadItem& operator=(const DownloadItem&) = delete;

    int Slot() const { return m_slot; }
    std::string SlotText() const;  // "%04i"
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(m_mutex); }

    // ---- URL ----
    // The URL in use: the current URL (after a redirect) when there is one, else the URL; "" while
    // the item has no URL. Shown texts pass through the application-name placeholders.
    std::string Url() const;
    // The stored URL as it is, and the URL a redirect led to.
    std::string RawUrl() const;
    std::string CurrentUrl() const;
    void SetCurrentUrl(std::string_view url);
    std::string UrlFileName() const;
    std::string UrlHost() const;
    bool HasNoUrl() const { return m_noUrl.load(); }
    // Sets the main URL. Empty and "#..." texts are ignored unless the item has no URL yet; a value in
    // a stored form ("CR:", "CB:", ...) is decoded with the slot as key and turns hiding URLs on. A
    // URL holding control bytes is refused.
    void SetURL(std::string_view url);

    // ---- Local path ----
    std::string LocalPath() const;     // with the placeholders applied
    std::string RawLocalPath() const;  // as stored
    // A path ending in a separator is a folder: the name comes from the URL and gets the partial
    // suffix. A bare name is put in the user's default download folder.
    void SetFile(std::string_view path);

    std::string Description() const;
    // The stored done text, else the percentage done when the size is known, else "0%".
    std::string DoneText() const;
    // "???", "N bytes", "Nk" or "N.NNMB".
    std::string SizeText() const;

    // ---- Other texts ----
    std::string Text(TextField field) const;
    void SetText(TextField field, std::string_view value);
    // "!" + Base64 becomes upper-case hexadecimal; a text longer than 32 characters is cut down to
    // the digest ("MD5 = ..." forms).
    void SetChecksum(std::string_view text) { SetText(TextField::Checksum, text); }
    void SetAddedAt(std::string_view text) { SetText(TextField::AddedAt, text); }
    void SetTorrentFile(std::string_view text) { SetText(TextField::TorrentFile, text); }
    void SetTorrInfoHash(std::string_view text) { SetText(TextField::InfoHash, text); }
    bool TorrentMark() const { return m_torrentMark.load(); }
    void AddFlagWord(std::string_view word);
    bool HasFlagWord(std::string_view word) const;

    // ---- Numbers ----
    int32_t Count(CountField field) const;
    void SetCount(CountField field, int32_t value);
    void SetStupid(int32_t value) { SetCount(CountField::Stupid, value); }
    bool IsFinished() const { return Count(CountField::Finished) != 0; }
    void SetFinished(bool finished) { SetCount(CountField::Finished, finished ? 1 : 0); }
    int64_t DoneCount() const { return m_doneCount.load(); }
    void SetDoneCount(int64_t value);
    int64_t Size() const { return m_size.load(); }
    void SetSize(int64_t value);  // negative is stored as 0
    int64_t Sent() const { return m_sent.load(); }
    void SetSent(int64_t value);

    // Marks that are not stored: being finished now, and "never resumed from the file".
    bool IsFinishing() const { return m_finishing.load(); }
    void SetFinishing(bool value) { m_finishing = value; }
    bool IsFresh() const { return m_fresh.load(); }
    void SetFresh(bool value) { m_fresh = value; }

    // ---- Alternates (n = 0..15; others are ignored or give "") ----
    std::string AltUrl(int n) const;  // with the placeholders applied
    std::string RawAltUrl(int n) const;
    std::string AltUser(int n) const;
    std::string AltPassword(int n) const;
    void SetAltUrl(int n, std::string_view url);
    void SetAltUser(int n, std::string_view user);
    void SetAltPassword(int n, std::string_view password);
    AltMeasure AltMeasurement(int n) const;
    void SetAltMeasurement(int n, const AltMeasure& measure);

    // ---- Segment map ----
    CSegmentMap& Segments() { return m_segments; }
    const CSegmentMap& Segments() const { return m_segments; }
    bool IsSegmented() const { return m_segments.IsSegmented(); }

    // ---- State ----
    bool IsDirty() const { return m_dirty.load(); }
    void SetDirty(bool dirty) { m_dirty = dirty; }
    // Marks the item and the list changed.
    void MarkChanged();
    // Everything back to its initial value (the slot stays); its URL, file name and path leave the
    // list's shared sets first.
    void Reset();

    // ---- List file ----
    // The item's section without its header line; "" when it has no URL.
    std::string ItemText() const;
    // The segment lines of the section; "" when it has no URL.
    std::string SegmentText() const;
    // Applies one key line of a list section. False for a key the item does not know.
    bool ApplyListKey(std::string_view key, std::string_view value);

  private:
    struct Alternate {
        std::string url, user, password;
    };

    // CSegmentMap::Owner
    int64_t ItemSize() const override { return m_size.load(); }
    int64_t ItemDoneCount() const override { return m_doneCount.load(); }
    bool ItemTorrentMark() const override { return m_torrentMark.load(); }
    void OnSegmentsChanged() override { MarkChanged(); }

    void InitValues();
    std::string EffectiveUrlLocked() const;
    std::string FileNameForFolder() const;
    std::string DefaultFolder() const;
    bool ApplyAltKey(std::string_view key, std::string_view value);
    bool ApplySegmentKey(std::string_view key, std::string_view value);

    DownloadList* const m_list;
    const int m_slot;

    mutable std::recursive_mutex m_mutex;
    std::string m_url;
    std::string m_currentUrl;
    std::string m_urlFileName;
    std::string m_urlHost;
    std::string m_localPath;
    std::array<std::string, static_cast<size_t>(TextField::kCount)> m_texts;
    std::array<Alternate, kAlternates> m_alts;
    std::array<AltMeasure, kAlternates> m_altMeasures;

    std::array<std::atomic<int32_t>, static_cast<size_t>(CountField::kCount)> m_counts;
    std::atomic<int64_t> m_doneCount{0};
    std::atomic<int64_t> m_size{0};
    std::atomic<int64_t> m_sent{0};
    std::atomic<bool> m_dirty{false};
    std::atomic<bool> m_noUrl{true};
    std::atomic<bool> m_torrentMark{false};
    std::atomic<bool> m_finishing{false};
    std::atomic<bool> m_fresh{true};

    CSegmentMap m_segments{*this};
};

// The list key of a field ("Desc", "Priority", ...).
const char* ListKeyOf(TextField field);
const char* ListKeyOf(CountField field);

}  // namespace wf
