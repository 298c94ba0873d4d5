#include "app/ini_store.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>
#include <memory>
#include <unordered_map>

#include "app/hidden_text.h"
#include "app/xml_escape.h"
#include "platform/fs.h"
#include "platform/ini_lines.h"
#include "platform/safe_lock.h"

namespace wf {

namespace {

// The program's own file is searched for "<?xml" as a data-block marker, so neither that text nor
// the comment opener may sit among our constants in reading order.
const std::string& XmlDeclOpen() {
    // Decoded once, on the first call; the returned reference then stays valid for later callers.
    static const std::string s = HiddenText("<?xml").Reveal();
    return s;
}
const std::string& XmlDeclaration() {
    static const std::string s = HiddenText("<?xml version=\"1.0\" ?>").Reveal();
    return s;
}
const std::string& CommentOpen() {
    static const std::string s = HiddenText("<!--").Reveal();
    return s;
}

// ASCII letters only, whatever the locale, so the sort order is the same on every system and bytes
// of UTF-8 text pass through unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The one order that sections and keys are sorted by: case is ignored, and a name that is the
// start of another comes first, so "Url" < "url1". SearchSorted relies on the lists being in
// exactly this order.
int AsciiCompare(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned bytes, so those from 0x80 up sort after ASCII. The number prefixes
        // in FinishLoad are built from unsigned bytes too and must agree with this.
        unsigned char x = static_cast<unsigned char>(Lower(a[i])),
                      y = static_cast<unsigned char>(Lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
bool AsciiEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AsciiCompare(a, b) == 0;
}
bool AsciiStartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && AsciiCompare(text.substr(0, prefix.size()), prefix) == 0;
}

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

template <typename IsBlank>
std::string_view Trim(std::string_view s, IsBlank isBlank) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A line of the file cannot hold a line break.
std::string NoBreaks(std::string_view s) {
    // Breaks are dropped, not turned into blanks: "a\r\nb" becomes "ab".
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// Binary search over names sorted case-insensitively: the index of the match, or where it belongs.
template <typename Get>
size_t SearchSorted(size_t count, std::string_view want, Get nameAt, bool& found) {
    // With the names a, c, e and "d" wanted: mid 1 is "c", so lo becomes 2; mid 2 is "e", so hi
    // becomes 2. The result is 2 with found false, and inserting "d" there keeps the order.
    size_t lo = 0, hi = count;
    found = false;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = AsciiCompare(nameAt(mid), want);
        if (c == 0) {
            found = true;
            return mid;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Both separators count: "/x/tote.ini" gives "tote.ini", and a path that ends in a separator gives
// "".
std::string FileNamePart(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Deepest element nesting the XML reader follows; deeper tags are read as if empty, so a hostile
// file cannot exhaust the stack.
constexpr int kMaxXmlDepth = 200;

}  // namespace

// ---- Sources ----

class IniStore::Source {
  public:
    virtual ~Source() = default;
    virtual int64_t Size() const = 0;
    // Appends up to n bytes from offset; false on a read error.
    virtual bool ReadAt(int64_t offset, size_t n, std::string& out) = 0;
};

namespace {

// Holds a view, not a copy; the text must live as long as the source, which LoadText ensures by
// using the source only within its own call.
class TextSource : public IniStore::Source {
  public:
    explicit TextSource(std::string_view text) : m_text(text) {}
    int64_t Size() const override { return static_cast<int64_t>(m_text.size()); }
    bool ReadAt(int64_t offset, size_t n, std::string& out) override {
        // At or past the end nothing is appended, which callers take as the end of the text. The
        // test also keeps substr from throwing on an offset beyond the size.
        if (offset >= Size()) return true;
        out.append(m_text.substr(static_cast<size_t>(offset), n));
        return true;
    }

  private:
    std::string_view m_text;
};

class FileSource : public IniStore::Source {
  public:
    explicit FileSource(const std::string& path) {
        m_fd = OpenFile(path, kOpenRead | kOpenNoWait);  // a FIFO must not hang the load
        FileInfo info;
        // Anything but a regular file reads as empty.
        if (m_fd != kNoFile && FileInfoOf(m_fd, info) && info.kind == FileInfo::kRegular) m_size = info.size;
    }
    ~FileSource() override {
        if (m_fd != kNoFile) CloseFile(m_fd);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    int64_t Size() const override { return m_size; }
    bool ReadAt(int64_t offset, size_t n, std::string& out) override {
        size_t start = out.size();
        out.resize(start + n);
        size_t got = 0;
        while (got < n) {
            const int64_t r =
                ReadFileAt(m_fd, out.data() + start + got, n - got, offset + static_cast<int64_t>(got));
            if (r <= 0) {
                out.resize(start + got);
                return r == 0;
            }
            got += static_cast<size_t>(r);
        }
        return true;
    }

  private:
    FileHandle m_fd = kNoFile;
    int64_t m_size = 0;
};

}  // namespace

// ---- CIniData ----

int CIniData::IndexOf(std::string_view key) const {
    // Needs keys in sorted order. The index also serves for values, since the two lists run in
    // parallel.
    bool found;
    size_t at = SearchSorted(
        keys.size(), key, [&](size_t i) -> std::string_view { return keys[i]; }, found);
    return found ? static_cast<int>(at) : -1;
}

// The pointer leads into values and is good only until the section next changes; the getters copy
// the text while they still hold the lock.
const std::string* CIniData::Value(std::string_view key) const {
    int i = IndexOf(key);
    return i < 0 ? nullptr : &values[static_cast<size_t>(i)];
}

// ---- Lookup ----

CIniData* IniStore::Lookup(std::string_view section, bool create) {
    // Calls often ask for the same section in a row, so the last one found is tried first. The
    // index is only right while no section before it comes or goes, hence the updates below and
    // the reset in DeleteSection.
    if (m_cachedIndex >= 0 && static_cast<size_t>(m_cachedIndex) < m_sections.size() &&
        AsciiEqual(m_cachedSection, section))
        return &m_sections[static_cast<size_t>(m_cachedIndex)];
    bool found;
    size_t at = SearchSorted(
        m_sections.size(), section, [&](size_t i) -> std::string_view { return m_sections[i].name; }, found);
    if (!found) {
        if (!create) {
            m_cachedIndex = -1;
            return nullptr;
        }
        // The new section goes in at the place the search returned, which keeps m_sections sorted.
        // The insertion can move every section, so pointers from earlier lookups are no longer
        // valid.
        CIniData fresh;
        fresh.name = std::string(section);
        m_sections.insert(m_sections.begin() + static_cast<std::ptrdiff_t>(at), std::move(fresh));
    }
    m_cachedSection = std::string(section);
    m_cachedIndex = static_cast<int>(at);
    return &m_sections[at];
}

void IniStore::Store(std::string_view section, std::string_view key, std::string_view value) {
    CIniData* data = Lookup(section, true);
    bool found;
    size_t at = SearchSorted(
        data->keys.size(), key, [&](size_t i) -> std::string_view { return data->keys[i]; }, found);
    if (found) {
        data->values[at] = std::string(value);
        return;
    }
    data->keys.insert(data->keys.begin() + static_cast<std::ptrdiff_t>(at), std::string(key));
    data->values.insert(data->values.begin() + static_cast<std::ptrdiff_t>(at), std::string(value));
}

const std::string* IniStore::Find(std::string_view section, std::string_view key) {
    CIniData* data = Lookup(section, false);
    return data ? data->Value(key) : nullptr;
}

// As this method is const, it searches directly and leaves the cache alone. The pointer holds
// until sections are added, removed or loaded again.
const CIniData* IniStore::FindSection(std::string_view name) const {
    bool found;
    size_t at = SearchSorted(
        m_sections.size(), name, [&](size_t i) -> std::string_view { return m_sections[i].name; }, found);
    return found ? &m_sections[at] : nullptr;
}

// ---- Loading ----

namespace {

uint64_t NoCaseHash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(Lower(c))) * 1099511628211ull;
    return h;
}

// The keys of one section as they are read: a repeated key is replaced (the last wins) or, when
// numbered, goes under key1, key2, ... the first such name not present. Sorted once at the end.
class SectionKeys {
  public:
    CIniData data;

    void Store(std::string_view keyIn, std::string_view value, bool numbered) {
        std::string key(keyIn);
        int at = Find(key);
        if (at >= 0 && numbered) {
            // The search goes on where the last one for this key ended.
            int& next = m_nextNumber[LowerCopy(key)];
            if (next < 1) next = 1;
            std::string name;
            for (;; ++next) {
                name = key + std::to_string(next);
                if (Find(name) < 0) break;
            }
            ++next;
            key = std::move(name);
            at = -1;
        }
        if (at >= 0) {
            data.values[static_cast<size_t>(at)].assign(value);
            return;
        }
        if (m_index) m_index->emplace(LowerCopy(key), data.keys.size());
        data.keys.push_back(std::move(key));
        data.values.emplace_back(value);
        // Sections usually hold a few keys: searched in place; a long one gets a table.
        if (!m_index && data.keys.size() > 16) {
            m_index = std::make_unique<std::unordered_map<std::string, size_t>>();
            for (size_t i = 0; i < data.keys.size(); ++i) m_index->emplace(LowerCopy(data.keys[i]), i);
        }
    }

    // Sorts the keys case-insensitively, keeping each value with its key; drops the tables.
    void Sort() {
        m_index.reset();
        m_nextNumber.clear();
        auto less = [](std::string_view a, std::string_view b) { return AsciiCompare(a, b) < 0; };
        if (std::is_sorted(data.keys.begin(), data.keys.end(), less)) return;
        std::vector<size_t> order(data.keys.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(data.keys[a], data.keys[b]); });
        std::vector<std::string> keys, values;
        keys.reserve(order.size());
        values.reserve(order.size());
        for (size_t i : order) {
            keys.push_back(std::move(data.keys[i]));
            values.push_back(std::move(data.values[i]));
        }
        data.keys = std::move(keys);
        data.values = std::move(values);
    }

  private:
    static std::string LowerCopy(std::string_view s) {
        std::string out(s);
        for (char& c : out) c = Lower(c);
        return out;
    }
    int Find(std::string_view key) const {
        if (m_index) {
            auto it = m_index->find(LowerCopy(key));
            return it == m_index->end() ? -1 : static_cast<int>(it->second);
        }
        for (size_t i = 0; i < data.keys.size(); ++i)
            if (AsciiEqual(data.keys[i], key)) return static_cast<int>(i);
        return -1;
    }

    std::unique_ptr<std::unordered_map<std::string, size_t>> m_index;
    // By lower-case key, so "Url" and "URL" share one counter.
    std::unordered_map<std::string, int> m_nextNumber;
};

}  // namespace

// While a file is read, each section is found once through a table of its name and its keys are
// stored as they come; everything is sorted once at the end, so a load is N log N in the file's
// size. What a load does is bounded by the file: a hostile text whose names repeat a long name
// (an XML element's path is every name above it) stops being stored once the section names
// looked up and the keys and values stored reach four times the file's size and a megabyte;
// a block of ours stays far below that.
struct IniStore::LoadIndex {
    explicit LoadIndex(int64_t fileSize)
        : budget(4 * static_cast<size_t>(std::max<int64_t>(fileSize, 0)) + kLoadSlack) {}

    static constexpr size_t kLoadSlack = 1 << 20;

    struct NameHash {
        size_t operator()(std::string_view s) const { return static_cast<size_t>(NoCaseHash(s)); }
    };
    struct NameEqual {
        bool operator()(std::string_view a, std::string_view b) const { return AsciiEqual(a, b); }
    };
    // Sections in the order they were first stored; the table's views point into their names,
    // which a deque never moves.
    std::deque<SectionKeys> sections;
    std::unordered_map<std::string_view, uint32_t, NameHash, NameEqual> byName;
    size_t budget;
    size_t used = 0;
    bool full = false;

    bool Charge(size_t bytes) {
        if (full || bytes > budget - used) {
            full = true;
            return false;
        }
        used += bytes;
        return true;
    }
};

IniStore::IniStore() = default;

uint32_t IniStore::LoadSection(std::string_view name) {
    LoadIndex& index = *m_loadIndex;
    // A name is read whole to be found: that counts as much as keeping it.
    if (!index.Charge(name.size())) return kNoLoadSection;
    auto it = index.byName.find(name);
    if (it != index.byName.end()) return it->second;
    index.sections.emplace_back();
    SectionKeys& keys = index.sections.back();
    keys.data.name.assign(name);  // spelled as first stored
    auto id = static_cast<uint32_t>(index.sections.size() - 1);
    index.byName.emplace(keys.data.name, id);
    return id;
}

void IniStore::LoadStore(uint32_t section, std::string_view key, std::string_view value, bool numbered) {
    LoadIndex& index = *m_loadIndex;
    if (section == kNoLoadSection || !index.Charge(key.size() + value.size())) return;
    index.sections[section].Store(key, value, numbered);
}

void IniStore::FinishLoad() {
    std::unique_ptr<LoadIndex> index = std::move(m_loadIndex);
    index->byName.clear();
    std::vector<uint32_t> order(index->sections.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return AsciiCompare(index->sections[a].data.name, index->sections[b].data.name) < 0;
    });
    m_sections.clear();
    m_sections.reserve(order.size());
    for (uint32_t i : order) {
        SectionKeys& keys = index->sections[i];
        keys.Sort();
        m_sections.push_back(std::move(keys.data));
    }
    m_cachedSection.clear();
    m_cachedIndex = -1;
}

namespace {

int64_t SaturatedSum(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

}  // namespace

bool IniStore::IsXmlText(std::string_view text) {
    return AsciiStartsWith(text, XmlDeclOpen());
}

// ---- Numbers ----

int64_t IniStore::ParseInt64(std::string_view text) {
    // Reads leading blanks, one sign and then digits up to the first other character: "1,234 KB"
    // gives 1234, and a text without a number gives 0.
    size_t i = 0;
    // Returns '\0' past the end, which is neither blank, sign nor digit, so each loop below stops
    // there without a length check.
    auto at = [&](size_t k) -> char {
        // Commas are skipped wherever they are, as if removed first.
        while (k < text.size() && text[k] == ',') ++k;
        return k < text.size() ? text[k] : '\0';
    };
    auto next = [&]() {
        while (i < text.size() && text[i] == ',') ++i;
        ++i;
    };
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (isSpace(at(i))) next();
    bool negative = false;
    if (at(i) == '+' || at(i) == '-') {
        negative = at(i) == '-';
        next();
    }
    // Accumulate towards the sign so that the most negative value is reachable; saturate.
    int64_t value = 0;
    const int64_t limit = std::numeric_limits<int64_t>::max();
    const int64_t lowLimit = std::numeric_limits<int64_t>::min();
    for (char c = at(i); c >= '0' && c <= '9'; next(), c = at(i)) {
        int d = c - '0';
        if (!negative) {
            // The test is made before multiplying, so nothing overflows. After 922337203685477580,
            // a 7 still fits and gives the maximum exactly; with an 8 the bound drops to
            // 922337203685477579 and the value is held at the limit, where further digits leave
            // it.
            value = (value > (limit - d) / 10) ? limit : value * 10 + d;
        } else {
            value = (value < (lowLimit + d) / 10) ? lowLimit : value * 10 - d;
        }
    }
    return value;
}

// Out-of-range numbers stop at the nearest limit instead of wrapping: "3000000000" gives
// 2147483647.
int32_t IniStore::ParseInt(std::string_view text) {
    int64_t v = ParseInt64(text);
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// ---- Gets and Sets ----

std::string IniStore::GetString(std::string_view section, std::string_view key, std::string_view def) {
    // Even a read needs the lock, because Lookup changes the cached section. The text is returned
    // as a copy, so it stays good after the lock is released.
    CSafeSingleLock lock(m_lockName);
    const std::string* v = Find(section, key);
    return v ? *v : std::string(def);
}

int32_t IniStore::GetInt(std::string_view section, std::string_view key, int32_t def) {
    CSafeSingleLock lock(m_lockName);
    const std::string* v = Find(section, key);
    // The default stands in only for a missing key; a value that is present but no number gives 0.
    return v ? ParseInt(*v) : def;
}

int64_t IniStore::GetInt64(std::string_view section, std::string_view key, int64_t def) {
    CSafeSingleLock lock(m_lockName);
    const std::string* v = Find(section, key);
    return v ? ParseInt64(*v) : def;
}

void IniStore::SetString(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty()) return;
    CSafeSingleLock lock(m_lockName);
    Store(section, key, value);
    m_changes.push_back({Change::Kind::Set, std::string(section), std::string(key), std::string(value), 0});
    m_dirty = true;
}

int64_t IniStore::AddInt64(std::string_view section, std::string_view key, int64_t amount) {
    if (section.empty()) return 0;
    CSafeSingleLock lock(m_lockName);
    const std::string* old = Find(section, key);
    const int64_t sum = SaturatedSum(old ? ParseInt64(*old) : 0, amount);
    Store(section, key, std::to_string(sum));
    m_changes.push_back({Change::Kind::Add, std::string(section), std::string(key), std::string(), amount});
    m_dirty = true;
    return sum;
}

void IniStore::SetInt(std::string_view section, std::string_view key, int32_t value) {
    // Takes no lock of its own, since SetString does.
    SetString(section, key, std::to_string(value));
}

void IniStore::SetInt64(std::string_view section, std::string_view key, int64_t value) {
    SetString(section, key, std::to_string(value));
}

bool IniStore::DeleteKey(std::string_view section, std::string_view key) {
    CSafeSingleLock lock(m_lockName);
    CIniData* data = Lookup(section, false);
    int i = data ? data->IndexOf(key) : -1;
    if (i < 0) return false;
    data->keys.erase(data->keys.begin() + i);
    data->values.erase(data->values.begin() + i);
    m_changes.push_back({Change::Kind::DeleteKey, std::string(section), std::string(key), std::string(), 0});
    m_dirty = true;
    return true;
}

bool IniStore::DeleteSection(std::string_view section) {
    CSafeSingleLock lock(m_lockName);
    CIniData* data = Lookup(section, false);
    if (!data) return false;
    m_sections.erase(m_sections.begin() + (data - m_sections.data()));
    m_cachedIndex = -1;
    m_changes.push_back({Change::Kind::DeleteSection, std::string(section), std::string(), std::string(), 0});
    m_dirty = true;
    return true;
}

// ---- Reading files ----

void IniStore::SetPath(const std::string& path) {
    m_path = path;
    // Only the file name counts, so stores for "/a/tote.ini" and "/b/tote.ini" share the lock
    // "INI-tote.ini".
    m_lockName = "INI-" + FileNamePart(path);
}

void IniStore::Reset() {
    m_sections.clear();
    m_changes.clear();
    m_cachedSection.clear();
    m_cachedIndex = -1;
    m_xmlForm = false;
}

// True means that a path was given, not that the file was there: a missing file loads as an empty
// store.
bool IniStore::Load(const std::string& path) {
    SetPath(path);
    Reset();
    if (path.empty()) return false;
    FileSource src(path);
    LoadFrom(src, false);
    return true;
}

bool IniStore::LoadXml(const std::string& path) {
    SetPath(path);
    Reset();
    if (path.empty()) return false;
    FileSource src(path);
    LoadFrom(src, true);
    return true;
}

// The path is left as it was, so a later Save writes to the file set before, or nowhere if none
// was set.
void IniStore::LoadText(std::string_view text) {
    Reset();
    TextSource src(text);
    LoadFrom(src, false);
}

void IniStore::LoadFrom(Source& src, bool forceXml) {
    m_loadIndex = std::make_unique<LoadIndex>(src.Size());
    if (forceXml || !ReadIni(src)) {
        Reset();
        m_loadIndex = std::make_unique<LoadIndex>(src.Size());
        m_xmlForm = true;
        ReadXml(src);
    }
    FinishLoad();
    m_dirty = false;
    m_loaded = true;
}

bool IniStore::ReadIni(Source& src) {
    const int64_t size = src.Size();
    int64_t pos = 0;
    bool inSection = false;
    std::string section, window;
    // Found at the section's first key: a section without keys is none.
    uint32_t sectionId = kNoLoadSection;
    bool sectionFound = false;
    // Stop once the text read so far is used up and at most 5 bytes are left; a file of 10 bytes or
    // less is taken as empty. (Files we write always end with a line break.)
    while (!(size - pos <= 5 || size <= 10)) {
        window.clear();
        if (!src.ReadAt(pos, static_cast<size_t>(std::min<int64_t>(kWindow, size - pos)), window) ||
            window.empty())
            break;
        if (pos == 0 && IsXmlText(window)) return false;

        // Cut back to the last line break so no line is split; the next window starts there.
        size_t cut = window.find_last_of('\n');
        if (cut == std::string::npos) cut = window.find_last_of('\r');
        if (cut != std::string::npos) {
            window.resize(cut + 1);
        } else {
            // A line longer than a window: read on to its end instead of cutting it in two.
            while (pos + static_cast<int64_t>(window.size()) < size) {
                std::string more;
                if (!src.ReadAt(pos + static_cast<int64_t>(window.size()), kWindow, more) || more.empty())
                    break;
                size_t brk = more.find_first_of("\r\n");
                window.append(more, 0, brk == std::string::npos ? more.size() : brk + 1);
                if (brk != std::string::npos) break;
            }
        }
        pos += static_cast<int64_t>(window.size());

        IniLineReader lines(window);
        for (IniLine line; lines.Next(line);) {
            if (line.IsEmpty()) continue;
            if (line.IsSection()) {
                section = std::string(line.SectionName());
                sectionFound = false;
                inSection = true;
                continue;
            }
            std::string_view key, value;
            if (!inSection || !line.KeyValue(key, value)) continue;
            if (!sectionFound) {
                sectionId = LoadSection(section);
                sectionFound = true;
            }
            LoadStore(sectionId, key, value, false);
        }
    }
    return true;
}

// Reads the store's XML shape: each element's text and attributes become keys of the section named
// by its parent's path ("Outer-Inner"); a repeated key is numbered rather than overwritten.
//
// The path of the element being read is one text that grows and shrinks with the nesting. Each
// element is known by its parent and its name (a node), and a node finds its section once, so
// reading a long path again for every element under it is never needed.
class IniXmlReader {
  public:
    IniXmlReader(IniStore& store, IniStore::Source& src) : m_store(store), m_src(src) {
        m_nodes.emplace_back();  // the root, whose path is ""
    }

    void Run() { Content(kRoot, 0, kRoot, 0, "", 0); }

  private:
    bool More() const { return m_filePos < m_src.Size(); }
    // Refills first, so the answer is true only when the buffer and the source are both used up.
    bool AtEnd() {
        Refill();
        return m_at >= m_buf.size() && !More();
    }
    void AppendWindow() {
        // Drop what is used up now and then, so long files do not pile up in memory.
        if (m_at > IniStore::kWindow) {
            // This shifts all positions in m_buf. Callers must not carry an index across this call
            // unless they measure it from m_at.
            m_buf.erase(0, m_at);
            m_at = 0;
        }
        size_t before = m_buf.size();
        // No new bytes counts as the end as well; otherwise More would stay true and the reading
        // loops would not finish.
        if (!m_src.ReadAt(m_filePos, IniStore::kWindow, m_buf) || m_buf.size() == before)
            m_filePos = m_src.Size();  // a read error ends the text
        else
            m_filePos += static_cast<int64_t>(m_buf.size() - before);
    }
    void Refill() {
        if (m_buf.size() - m_at < 1000 && More()) AppendWindow();
    }
    // Position of c at or after from, reading on as far as needed; npos when the text has none.
    size_t FindChar(char c, size_t from) {
        for (;;) {
            size_t hit = m_buf.find(c, from);
            if (hit != std::string::npos || !More()) return hit;
            // Kept relative to m_at, as AppendWindow may drop the front of the buffer. The search
            // resumes behind the part already looked through, or at from when that lies further
            // on.
            size_t done = m_buf.size() - m_at, offset = from - m_at;
            AppendWindow();
            from = m_at + std::max(offset, done);
        }
    }
    void SkipBlanks() {
        for (;;) {
            while (m_at < m_buf.size() && IsXmlBlank(m_buf[m_at])) ++m_at;
            if (m_at < m_buf.size() || !More()) return;
            AppendWindow();
        }
    }

    static constexpr uint32_t kRoot = 0;
    struct Node {
        uint32_t section = IniStore::kNoLoadSection;
        bool found = false;
    };

    uint32_t Child(uint32_t parent, std::string_view name) {
        std::string key(reinterpret_cast<const char*>(&parent), sizeof parent);
        for (char c : name) key += Lower(c);
        auto [it, added] = m_children.emplace(std::move(key), static_cast<uint32_t>(m_nodes.size()));
        if (added) m_nodes.emplace_back();
        return it->second;
    }
    // The section of a node whose path is the first pathLength bytes of the current path.
    uint32_t SectionOf(uint32_t node, size_t pathLength) {
        Node& n = m_nodes[node];
        if (!n.found) {
            n.section = m_store.LoadSection(std::string_view(m_path).substr(0, pathLength));
            n.found = true;
        }
        return n.section;
    }

    // Reads the content of the element `name` (node; its path is the current path, pathLength
    // long); its text belongs to its parent's section.
    void Content(uint32_t node, size_t pathLength, uint32_t parent, size_t parentLength, const std::string& name,
                 int depth) {
        for (;;) {
            SkipBlanks();
            if (AtEnd()) return;
            size_t lt = FindChar('<', m_at);
            size_t textEnd = lt == std::string::npos ? m_buf.size() : lt;
            std::string value =
                XmlUnescape(NoBreaks(Trim(std::string_view(m_buf).substr(m_at, textEnd - m_at), IsXmlBlank)));
            if (!value.empty()) m_store.LoadStore(SectionOf(parent, parentLength), name, value, true);
            m_at = textEnd;
            if (lt == std::string::npos) return;

            size_t gt = FindChar('>', m_at);
            size_t tagEnd = gt == std::string::npos ? m_buf.size() : gt + 1;
            std::string tag = m_buf.substr(m_at, tagEnd - m_at);
            m_at = tagEnd;
            if (AsciiStartsWith(tag, XmlDeclOpen()) ||
                tag.compare(0, CommentOpen().size(), CommentOpen()) == 0)
                continue;

            bool closing = tag.size() > 1 && tag[1] == '/';
            bool empty = tag.size() >= 2 && tag.compare(tag.size() - 2, 2, "/>") == 0;
            std::string_view inner(tag);
            inner.remove_prefix(closing ? 2 : 1);
            if (!inner.empty() && inner.back() == '>') inner.remove_suffix(1);
            if (empty && !inner.empty() && inner.back() == '/') inner.remove_suffix(1);
            size_t nameEnd = inner.find_first_of(" \t\r\n");
            std::string tagName = XmlUnescape(inner.substr(0, nameEnd));
            if (closing && AsciiEqual(tagName, name)) return;

            // Any other tag, a stray closing tag included, opens a child element.
            Attributes(nameEnd == std::string_view::npos ? std::string_view() : inner.substr(nameEnd),
                       tagName, node, pathLength);
            if (!empty && depth < kMaxXmlDepth) {
                const uint32_t child = Child(node, tagName);
                if (pathLength > 0) m_path += '-';
                m_path += tagName;
                Content(child, m_path.size(), node, pathLength, tagName, depth + 1);
                m_path.resize(pathLength);
            }
        }
    }

    // name="value" pairs; "value" itself is the element's own value.
    void Attributes(std::string_view text, const std::string& element, uint32_t node, size_t pathLength) {
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && IsXmlBlank(text[i])) ++i;
            size_t nameStart = i;
            while (i < text.size() && !IsXmlBlank(text[i]) && text[i] != '=') ++i;
            std::string_view attr = text.substr(nameStart, i - nameStart);
            if (i >= text.size() || text[i] != '=') continue;  // a bare word carries no value
            ++i;
            std::string_view value;
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                char quote = text[i++];
                size_t close = text.find(quote, i);
                size_t end = close == std::string_view::npos ? text.size() : close;
                value = text.substr(i, end - i);
                i = close == std::string_view::npos ? text.size() : close + 1;
            } else {
                size_t start = i;
                while (i < text.size() && !IsXmlBlank(text[i])) ++i;
                value = text.substr(start, i - start);
            }
            if (attr.empty()) continue;
            std::string attrName = XmlUnescape(attr);
            m_store.LoadStore(SectionOf(node, pathLength),
                              AsciiEqual(attrName, "value") ? std::string_view(element) : attrName,
                              XmlUnescape(NoBreaks(value)), true);
        }
    }

    IniStore& m_store;
    IniStore::Source& m_src;
    std::string m_path;  // of the element being read
    std::vector<Node> m_nodes;
    std::unordered_map<std::string, uint32_t> m_children;  // parent's number and lower-case name
    std::string m_buf;
    // Next unread byte in m_buf; m_filePos is the source offset just behind the buffer's last
    // byte.
    size_t m_at = 0;
    int64_t m_filePos = 0;
};

void IniStore::ReadXml(Source& src) {
    IniXmlReader reader(*this, src);
    reader.Run();
}

// ---- Saving ----

std::string IniStore::BuildText() const {
    // Takes no lock; SaveText and Save hold it around the call.
    std::string out;
    if (m_xmlForm) out += XmlDeclaration() + "\r\n";
    for (const CIniData& s : m_sections) {
        if (AsciiEqual(s.name, "--TEMP--")) continue;  // scratch space, never kept
        std::string name = m_xmlForm ? XmlEscape(NoBreaks(s.name), true) : NoBreaks(s.name);
        // A section read from nested elements is written as one flat element, <Outer-Inner>, which
        // reads back under the same section name.
        out += m_xmlForm ? "<" + name + ">\r\n" : "[" + name + "]\r\n";
        for (size_t i = 0; i < s.keys.size(); ++i) {
            // An empty value is left out, so after the next load a get returns its default instead
            // of "".
            if (s.values[i].empty() && !m_keepEmpty) continue;
            std::string key = NoBreaks(s.keys[i]), value = NoBreaks(s.values[i]);
            if (m_xmlForm) {
                key = XmlEscape(key, true);
                out += "<" + key + ">" + XmlEscape(value, false) + "</" + key + ">\r\n";
            } else {
                out += key + "=" + value + "\r\n";
            }
        }
        out += m_xmlForm ? "</" + name + ">\r\n" : "\r\n";
    }
    return out;
}

std::string IniStore::SaveText() {
    CSafeSingleLock lock(m_lockName);
    return BuildText();
}

void IniStore::Apply(const Change& change) {
    switch (change.kind) {
        case Change::Kind::Set:
            Store(change.section, change.key, change.value);
            break;
        case Change::Kind::Add: {
            const std::string* old = Find(change.section, change.key);
            Store(change.section, change.key,
                  std::to_string(SaturatedSum(old ? ParseInt64(*old) : 0, change.amount)));
            break;
        }
        case Change::Kind::DeleteKey:
            if (CIniData* data = Lookup(change.section, false)) {
                const int i = data->IndexOf(change.key);
                if (i >= 0) {
                    data->keys.erase(data->keys.begin() + i);
                    data->values.erase(data->values.begin() + i);
                }
            }
            break;
        case Change::Kind::DeleteSection:
            if (CIniData* data = Lookup(change.section, false)) {
                m_sections.erase(m_sections.begin() + (data - m_sections.data()));
                m_cachedIndex = -1;
            }
            break;
    }
}

bool IniStore::Save() {
    if (!m_dirty || m_readOnly || m_path.empty()) return false;
    CSafeSingleLock lock(m_lockName, 50);
    if (!lock.Locked()) return false;
    // Another run may have saved the same file since we read it: our changes go onto what the file
    // holds now, so neither run's writes are lost. Written whole to a temporary file and renamed
    // into place: a crash or a full disk leaves the old file as it was, and the store stays dirty
    // so a later save can try again.
    IniStore current;
    {
        FileSource src(m_path);
        current.LoadFrom(src, m_xmlForm);
    }
    if (current.m_sections.empty())
        current.m_sections = m_sections;  // nothing there to keep: ours, our changes in them
    else
        for (const Change& change : m_changes) current.Apply(change);
    current.m_xmlForm = m_xmlForm;
    current.m_keepEmpty = m_keepEmpty;
    if (!WriteFileAtomic(m_path, current.BuildText(), 0600)) return false;
    m_sections = std::move(current.m_sections);
    m_cachedSection.clear();
    m_cachedIndex = -1;
    m_changes.clear();
    m_dirty = false;
    return true;
}

void IniStore::Destroy() {
    // Must come before Reset, which empties the sections the save writes. Its result isn't looked
    // at: changes that couldn't be saved are dropped with the rest.
    if (m_dirty) Save();
    Reset();
    m_dirty = false;
    m_loaded = false;
}

IniStore::~IniStore() {
    // Writes pending changes; after an explicit Destroy the store is no longer dirty and nothing
    // is written again.
    Destroy();
}

}  // namespace wf
