#include "platform/profile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/ini_lines.h"
#include "platform/safe_lock.h"

namespace wf {

namespace {

std::string TrimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

int Lower(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u;
}

// Compares the first n bytes (at most) of a and b without case, as strncasecmp does in the C
// locale.
int CompareNoCase(const std::string& a, const std::string& b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int x = i < a.size() ? Lower(a[i]) : 0;
        const int y = i < b.size() ? Lower(b[i]) : 0;
        if (x != y) return x - y;
        if (x == 0) return 0;
    }
    return 0;
}

bool IsBelow(const std::string& name, const std::string& top) {
    if (name.size() <= top.size()) return false;
    char sep = name[top.size()];
    return (sep == '\\' || sep == '/') && CompareNoCase(name, top, top.size()) == 0;
}

}  // namespace

bool CProfile::NoCase::operator()(const std::string& a, const std::string& b) const {
    return CompareNoCase(a, b, std::max(a.size(), b.size())) < 0;
}

bool CProfile::NamesRegistryRoots() {
    return false;
}

std::string CProfile::UserProfilePath() {
    std::string cfg = ConfigHomeFolder();
    return cfg.empty() ? "" : cfg + "/Quillon/WayfetchTote.ini";
}

CProfile& CProfile::User() {
    static CProfile profile;
    // Follow the environment: tests (and a program that changes HOME) must never write into a
    // profile path that no longer applies.
    std::string path = UserProfilePath();
    std::lock_guard<std::mutex> g(profile.m_mutex);
    if (path != profile.m_path) {
        profile.m_path = path;
        profile.m_tree.clear();
        profile.m_mtimeNs = -1;
    }
    return profile;
}

CProfile::CProfile(std::string path, bool readOnly) : m_path(std::move(path)), m_readOnly(readOnly) {
    if (m_path.empty()) m_path = UserProfilePath();
}

void CProfile::Parse(const std::string& text, Tree& out) {
    out.clear();
    Section* cur = nullptr;
    IniLineReader reader(text);
    for (IniLine line; reader.Next(line);) {
        std::string_view key, value;
        if (line.IsSection() && line.text.size() >= 2)
            cur = &out[std::string(line.SectionName())];
        else if (cur && line.KeyValue(key, value))
            (*cur)[std::string(key)] = std::string(value);
    }
}

std::string CProfile::Format(const Tree& tree) {
    std::string out;
    for (const auto& [name, values] : tree) {
        if (values.empty()) continue;
        out += "[" + name + "]\r\n";
        for (const auto& [key, value] : values) out += key + "=" + value + "\r\n";
        out += "\r\n";
    }
    return out;
}

void CProfile::RefreshLocked() {
    FileInfo st;
    if (m_path.empty() || !PathInfo(m_path, st, true)) {
        m_tree.clear();
        m_mtimeNs = m_size = -1;
        m_inode = 0;
        // Only a file that is not there may be made anew.
        m_unreadable = !m_path.empty() && errno != ENOENT;
        return;
    }
    const int64_t mtime = st.modifiedNs;
    if (mtime == m_mtimeNs && st.size == m_size && st.inode == m_inode) return;
    std::string text;
    // Anything but a regular file is refused before it is opened: a FIFO would hang the start.
    if (st.kind != FileInfo::kRegular || !ReadRegularFile(m_path, text)) {
        m_tree.clear();
        m_mtimeNs = m_size = -1;
        m_unreadable = true;
        return;
    }
    m_unreadable = false;
    Parse(text, m_tree);
    m_mtimeNs = mtime;
    m_size = st.size;
    m_inode = st.inode;
}

bool CProfile::ChangeLocked(const std::function<bool(Tree&)>& change) {
    if (m_readOnly || m_path.empty()) return false;
    // Other processes write the same file: read their latest state under the lock, then replace it.
    CSafeSingleLock lock("WF_Profile", LockScope::AllProcesses);
    // Without it another run may be writing: nothing is changed, and the caller hears so.
    if (!lock.Locked()) return false;
    m_mtimeNs = -1;
    RefreshLocked();
    if (m_unreadable) return false;
    if (!change(m_tree)) return true;
    if (!MakeFolders(DirName(m_path))) return false;
    bool ok = WriteFileAtomic(m_path, Format(m_tree), 0600);
    m_mtimeNs = -1;  // re-read next time; our own write changed the identity
    return ok;
}

int CProfile::GetInt(const std::string& section, const std::string& name, int def) {
    std::string v = GetString(section, name, "\x01");
    if (v == "\x01") return def;
    return static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
}

std::string CProfile::GetString(const std::string& section, const std::string& name, const std::string& def) {
    std::lock_guard<std::mutex> g(m_mutex);
    RefreshLocked();
    auto s = m_tree.find(section);
    if (s == m_tree.end()) return def;
    auto v = s->second.find(name);
    return v == s->second.end() ? def : v->second;
}

bool CProfile::HasValue(const std::string& section, const std::string& name) {
    std::lock_guard<std::mutex> g(m_mutex);
    RefreshLocked();
    auto s = m_tree.find(section);
    return s != m_tree.end() && s->second.count(name) != 0;
}

bool CProfile::WriteInt(const std::string& section, const std::string& name, int value) {
    return WriteString(section, name, std::to_string(value));
}

bool CProfile::WriteString(const std::string& section, const std::string& name, const std::string& value) {
    if (section.empty() || name.empty()) return false;
    std::string clean = value;
    for (char& c : clean)
        if (c == '\r' || c == '\n') c = ' ';
    std::string key = TrimBlanks(name);
    if (key.empty() || key.find('=') != std::string::npos) return false;
    std::lock_guard<std::mutex> g(m_mutex);
    return ChangeLocked([&](Tree& t) {
        auto& slot = t[section][key];
        if (slot == clean && !clean.empty()) return false;
        slot = clean;
        return true;
    });
}

bool CProfile::DeleteValue(const std::string& section, const std::string& name) {
    std::lock_guard<std::mutex> g(m_mutex);
    return ChangeLocked([&](Tree& t) {
        auto s = t.find(section);
        if (s == t.end() || s->second.erase(name) == 0) return false;
        if (s->second.empty()) t.erase(s);
        return true;
    });
}

bool CProfile::DeleteSectionTree(const std::string& section) {
    std::lock_guard<std::mutex> g(m_mutex);
    return ChangeLocked([&](Tree& t) {
        bool changed = false;
        for (auto it = t.begin(); it != t.end();) {
            if (CompareNoCase(it->first, section, std::max(it->first.size(), section.size())) == 0 ||
                IsBelow(it->first, section)) {
                it = t.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        return changed;
    });
}

bool CProfile::IsEmpty(const std::string& section) {
    std::lock_guard<std::mutex> g(m_mutex);
    RefreshLocked();
    auto s = m_tree.find(section);
    return s == m_tree.end() || s->second.empty();
}

std::vector<std::string> CProfile::ValueNames(const std::string& section) {
    std::lock_guard<std::mutex> g(m_mutex);
    RefreshLocked();
    std::vector<std::string> names;
    if (auto s = m_tree.find(section); s != m_tree.end())
        for (const auto& kv : s->second) names.push_back(kv.first);
    return names;
}

}  // namespace wf
