// The per-user profile: what the program remembers for the user between runs (settings, per-server
// memories, the record of customised programs). One INI text file, mode 0600, replaced atomically
// on every change. Sections may form a tree with "\" (or "/") between the levels.
//
// Several processes share the file: every change re-reads it under a named lock before writing, and
// reads pick up a file another process changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace wf {

class CProfile {
  public:
    // path "" = the user's profile: $XDG_CONFIG_HOME/Quillon/WayfetchTote.ini
    explicit CProfile(std::string path = "", bool readOnly = false);

    int GetInt(const std::string& section, const std::string& name, int def);
    std::string GetString(const std::string& section, const std::string& name, const std::string& def = "");
    bool HasValue(const std::string& section, const std::string& name);
    bool WriteInt(const std::string& section, const std::string& name, int value);
    // CR and LF cannot be kept in one line of the file; they are stored as blanks.
    bool WriteString(const std::string& section, const std::string& name, const std::string& value);
    bool DeleteValue(const std::string& section, const std::string& name);
    // Removes the section and every section below it ("A" also removes "A\B" and "A/B").
    bool DeleteSectionTree(const std::string& section);
    // True when the section does not exist or holds no value.
    bool IsEmpty(const std::string& section);
    std::vector<std::string> ValueNames(const std::string& section);

    const std::string& Path() const { return m_path; }

    // The user's profile, shared by the whole process.
    static CProfile& User();
    // Path of the user's profile file ("" when no config folder can be determined).
    static std::string UserProfilePath();
    // Whether a path may name a root of the system's registry ("HKEY_LOCAL_MACHINE\Software\Pub"):
    // where the profile is the registry (Windows). Elsewhere files stand in for those roots.
    static bool NamesRegistryRoots();

  private:
    struct NoCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using Section = std::map<std::string, std::string, NoCase>;
    using Tree = std::map<std::string, Section, NoCase>;

    void RefreshLocked();
    bool ChangeLocked(const std::function<bool(Tree&)>& change);
    static void Parse(const std::string& text, Tree& out);
    static std::string Format(const Tree& tree);

    std::string m_path;
    bool m_readOnly;
    std::mutex m_mutex;
    Tree m_tree;
    // identity of the file content we hold, to notice changes by other processes
    int64_t m_mtimeNs = -1;
    int64_t m_size = -1;
    uint64_t m_inode = 0;
    // The file is there but could not be read (no right to, not a regular file): it holds the
    // user's settings as far as we know, so it is never written over.
    bool m_unreadable = false;
};

}  // namespace wf
