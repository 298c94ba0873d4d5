#include "app/settings.h"

#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "app/ini_store.h"
#include "util/text.h"

namespace wf {

namespace {

// One profile object per file, kept for the whole process so that references handed out earlier
// never dangle when the environment changes under a test.
CProfile& ProfileFor(const std::string& path, bool readOnly) {
    static std::mutex mutex;
    static auto* profiles = new std::map<std::pair<std::string, bool>, std::unique_ptr<CProfile>>();
    std::lock_guard<std::mutex> guard(mutex);
    auto& slot = (*profiles)[{path, readOnly}];
    if (!slot) slot = std::make_unique<CProfile>(path, readOnly);
    return *slot;
}

}  // namespace

CProfile& UserProfile() {
    return CProfile::User();
}

std::string SystemProfilePath() {
    const char* over = std::getenv("WAYFETCH_SYSTEM_PROFILE");
    return over && *over ? std::string(over) : std::string(kSystemProfilePath);
}

CProfile& SystemProfile() {
    return ProfileFor(SystemProfilePath(), true);
}

CProfile* RegistryRootProfile(std::string_view root) {
    const bool user = EqualsNoCase(root, "HKEY_CURRENT_USER");
    if (!user && !EqualsNoCase(root, "HKEY_LOCAL_MACHINE") && !EqualsNoCase(root, "HKEY_CLASSES_ROOT"))
        return nullptr;
    if (CProfile::NamesRegistryRoots()) return &ProfileFor(std::string(root), true);
    return user ? &UserProfile() : &SystemProfile();
}

// ---- User settings ----

int ReadInt(const std::string& name, int def) {
    return ReadInt(kSharedConfig, name, def);
}

std::string ReadText(const std::string& name, const std::string& def) {
    return ReadText(kSharedConfig, name, def);
}

bool WriteInt(const std::string& name, int value) {
    return WriteInt(kSharedConfig, name, value);
}

bool WriteText(const std::string& name, const std::string& text) {
    return WriteText(kSharedConfig, name, text);
}

int ReadInt(const std::string& section, const std::string& name, int def) {
    CProfile& profile = UserProfile();
    // HasValue first: a stored "0" and a missing value must stay apart.
    if (!profile.HasValue(section, name)) return def;
    return ParseCount(profile.GetString(section, name, ""));
}

std::string ReadText(const std::string& section, const std::string& name, const std::string& def) {
    return UserProfile().GetString(section, name, def);
}

bool WriteInt(const std::string& section, const std::string& name, int value) {
    return UserProfile().WriteInt(section, name, value);
}

bool WriteText(const std::string& section, const std::string& name, const std::string& text) {
    return UserProfile().WriteString(section, name, text);
}

// ---- Data-block settings ----

int32_t ToteInt(IniStore& settings, std::string_view name, int32_t def) {
    return settings.GetInt("Tote", name, def);
}

int64_t ToteInt64(IniStore& settings, std::string_view name, int64_t def) {
    return settings.GetInt64("Tote", name, def);
}

std::string ToteText(IniStore& settings, std::string_view name, std::string_view def) {
    return settings.GetString("Tote", name, def);
}

int32_t BrandedInt(IniStore& settings, std::string_view name, int32_t def) {
    return settings.GetInt("Branded", name, def);
}

std::string BrandedText(IniStore& settings, std::string_view name, std::string_view def) {
    return settings.GetString("Branded", name, def);
}

int64_t StatsInt64(IniStore& settings, std::string_view name, int64_t def) {
    return settings.GetInt64("Stats", name, def);
}

bool AddStats(IniStore& settings, int64_t bytes, int64_t seconds) {
    settings.AddInt64("Stats", "TotalDone", bytes);
    settings.AddInt64("Stats", "TotalElapsed", seconds);
    return settings.Save();
}

std::string StoreText(const IniStore& settings, std::string_view section, std::string_view name,
                      std::string_view def) {
    const CIniData* data = settings.FindSection(section);
    const std::string* value = data ? data->Value(name) : nullptr;
    return value ? *value : std::string(def);
}

int32_t StoreInt(const IniStore& settings, std::string_view section, std::string_view name, int32_t def) {
    const CIniData* data = settings.FindSection(section);
    const std::string* value = data ? data->Value(name) : nullptr;
    return value ? IniStore::ParseInt(*value) : def;
}

}  // namespace wf
