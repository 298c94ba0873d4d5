// Where options live and how they are read.
//
// User settings are in the per-user profile, section "SharedConfig"; the per-host memories
// ("NoRange-0", "RedirSameURL", ...) and the history lists ("ProxyHttp", ...) are other sections of
// the same profile. Each read takes the default written at the reading place; reading never writes.
//
// Publisher options ("Tote", "Branded") and the run statistics ("Stats") are read from the settings
// store, the IniStore loaded from the pristine copy of the data block. Only "Stats" is ever written.
//
// Where the profile is a file, a read-only system-wide profile stands in for the machine-wide
// registry roots (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT): /etc/xdg/Quillon/WayfetchTote.ini, or the
// file named by the environment variable WAYFETCH_SYSTEM_PROFILE when that is set (tests point it
// into a temporary folder), and the user's profile for HKEY_CURRENT_USER. Where the profile is the
// registry, each root is read itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/profile.h"

namespace wf {

class IniStore;

inline constexpr const char* kSharedConfig = "SharedConfig";
inline constexpr const char* kSystemProfilePath = "/etc/xdg/Quillon/WayfetchTote.ini";

// The user's profile (CProfile::User(), which follows HOME and XDG_CONFIG_HOME).
CProfile& UserProfile();
// The system-wide profile (read-only), at SystemProfilePath() as it is now.
CProfile& SystemProfile();
std::string SystemProfilePath();
// The read-only profile that answers for a registry root ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
// "HKEY_CLASSES_ROOT", any case), its keys as sections; null for any other root.
CProfile* RegistryRootProfile(std::string_view root);

// ---- User settings, section "SharedConfig" ----
// Numbers ignore thousands commas; a value that is not a number reads as 0.

int ReadInt(const std::string& name, int def);
std::string ReadText(const std::string& name, const std::string& def);
bool WriteInt(const std::string& name, int value);
// CR and LF cannot be kept and are stored as blanks.
bool WriteText(const std::string& name, const std::string& text);

// ---- The same in another section of the user's profile ----

int ReadInt(const std::string& section, const std::string& name, int def);
std::string ReadText(const std::string& section, const std::string& name, const std::string& def);
bool WriteInt(const std::string& section, const std::string& name, int value);
bool WriteText(const std::string& section, const std::string& name, const std::string& text);

// ---- Data-block settings, through the settings store ----

int32_t ToteInt(IniStore& settings, std::string_view name, int32_t def);
int64_t ToteInt64(IniStore& settings, std::string_view name, int64_t def);
std::string ToteText(IniStore& settings, std::string_view name, std::string_view def = "");
int32_t BrandedInt(IniStore& settings, std::string_view name, int32_t def);
std::string BrandedText(IniStore& settings, std::string_view name, std::string_view def = "");

// Run statistics: "TotalDone" (bytes of the files finished in this run) and "TotalElapsed" (seconds
// spent on them).
int64_t StatsInt64(IniStore& settings, std::string_view name, int64_t def = 0);
// Adds one finished file to both totals and saves the store. True when the store was written.
bool AddStats(IniStore& settings, int64_t bytes, int64_t seconds);

// Reads from a store without taking its lock, for code that holds only a const store (the thread
// that owns it). Same results as the locked reads above.
std::string StoreText(const IniStore& settings, std::string_view section, std::string_view name,
                      std::string_view def = "");
int32_t StoreInt(const IniStore& settings, std::string_view section, std::string_view name, int32_t def);

}  // namespace wf
