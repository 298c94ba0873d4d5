// IniStore: named sections of key/value texts read from an INI or XML text file and written back in
// the form they were read in. Section and key names compare case-insensitively (ASCII) and are
// kept sorted, so lookups are binary searches; the last section found is remembered.
//
// Gets and Sets take the named lock "INI-" + file name among the threads of this process (the
// sections live here); Save tries it for 50 ms across processes and writes nothing when it cannot
// get it. Load does not lock. Saving puts this store's changes onto the file's current content and
// replaces the file atomically, so two runs saving one file lose neither's writes, and an
// interrupted or failed save leaves the old file whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wf {

// One section: its name as read (case kept), and keys sorted case-insensitively with their values.
struct CIniData {
    std::string name;
    std::vector<std::string> keys;
    std::vector<std::string> values;  // parallel to keys

    // Index of the key, or -1.
    int IndexOf(std::string_view key) const;
    // The key's value, or nullptr.
    const std::string* Value(std::string_view key) const;
};

class IniStore {
  public:
    IniStore();
    ~IniStore();  // saves when dirty
    IniStore(const IniStore&) = delete;
    IniStore& operator=(const IniStore&) = delete;

    // Replace the content with the file's. False only for an empty path; a missing or empty file
    // (10 bytes or less counts as empty) gives an empty store. Load picks INI or XML by the first
    // bytes ("<?xml" in any case); LoadXml always reads XML.
    bool Load(const std::string& path);
    bool LoadXml(const std::string& path);
    // Same as Load on a file holding text; the path is left as it is.
    void LoadText(std::string_view text);

    // Writes the file when dirty, not read-only and a path is set. True when the file was written;
    // on failure (lock busy, write error) the store stays dirty and the old file is untouched.
    // The changes made since the load go onto what the file holds at the time (another run may
    // have saved it since), and the store then holds that.
    bool Save();
    // The text Save would write.
    std::string SaveText();
    // Saves when dirty, then drops every section.
    void Destroy();

    std::string GetString(std::string_view section, std::string_view key, std::string_view def);
    int32_t GetInt(std::string_view section, std::string_view key, int32_t def);
    int64_t GetInt64(std::string_view section, std::string_view key, int64_t def);
    // An empty section name does nothing. Values cannot hold line breaks: CR and LF are dropped
    // when written, as the XML reader always did.
    void SetString(std::string_view section, std::string_view key, std::string_view value);
    void SetInt(std::string_view section, std::string_view key, int32_t value);
    void SetInt64(std::string_view section, std::string_view key, int64_t value);
    // Adds to the number (saturating) and returns the sum; a save adds the amount to what the file
    // holds then, so counts that several runs add to lose nothing.
    int64_t AddInt64(std::string_view section, std::string_view key, int64_t amount);
    // True when something was removed (the store is then dirty).
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);

    // Sections in sorted order. Not locked: for the thread that owns the store.
    size_t SectionCount() const { return m_sections.size(); }
    const CIniData* Section(size_t i) const { return i < m_sections.size() ? &m_sections[i] : nullptr; }
    const CIniData* FindSection(std::string_view name) const;

    bool IsDirty() const { return m_dirty; }
    void SetDirty(bool dirty = true) { m_dirty = dirty; }
    void SetReadOnly(bool readOnly = true) { m_readOnly = readOnly; }
    void SetKeepEmpty(bool keepEmpty = true) { m_keepEmpty = keepEmpty; }
    bool IsXml() const { return m_xmlForm; }
    bool IsLoaded() const { return m_loaded; }
    const std::string& Path() const { return m_path; }
    const std::string& LockName() const { return m_lockName; }

    // A number as the store reads it: commas removed, leading blanks and a sign allowed, digits up
    // to the first other character, 0 when there are none. Out-of-range values saturate.
    static int64_t ParseInt64(std::string_view text);
    static int32_t ParseInt(std::string_view text);

    // Whether Load reads the text as XML: it starts with "<?xml" in any case.
    static bool IsXmlText(std::string_view text);

    static constexpr size_t kWindow = 16000;  // bytes read from the file at a time

    class Source;  // where Load reads from: a file or a text in memory

  private:
    friend class IniXmlReader;

    void SetPath(const std::string& path);
    void Reset();
    void LoadFrom(Source& src, bool forceXml);
    // False when the first window says the text is XML.
    bool ReadIni(Source& src);
    void ReadXml(Source& src);
    std::string BuildText() const;

    // Section lookup through the one-entry cache; with create, a missing section is inserted.
    CIniData* Lookup(std::string_view section, bool create);
    void Store(std::string_view section, std::string_view key, std::string_view value);
    const std::string* Find(std::string_view section, std::string_view key);

    // While a file is read: each section is found once through a table and its keys are stored
    // as they come; all is sorted once at the end. What is kept is bounded by the file's size.
    struct LoadIndex;
    static constexpr uint32_t kNoLoadSection = 0xffffffffu;  // over the bound: nothing is kept
    uint32_t LoadSection(std::string_view name);
    void LoadStore(uint32_t section, std::string_view key, std::string_view value, bool numbered);
    void FinishLoad();

    // A change since the last load or save, as a save applies it again to the file's content.
    struct Change {
        enum class Kind { Set, Add, DeleteKey, DeleteSection } kind;
        std::string section, key, value;
        int64_t amount;
    };
    void Apply(const Change& change);

    std::vector<CIniData> m_sections;
    std::vector<Change> m_changes;
    std::unique_ptr<LoadIndex> m_loadIndex;
    std::string m_path;
    std::string m_lockName;
    std::string m_cachedSection;
    int m_cachedIndex = -1;
    bool m_xmlForm = false;
    bool m_loaded = false;
    bool m_dirty = false;
    bool m_readOnly = false;
    bool m_keepEmpty = false;
};

}  // namespace wf
