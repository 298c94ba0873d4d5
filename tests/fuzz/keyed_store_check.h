// The keyed store's property for the INI and XML fuzz targets: any text loads, and what a load
// gives is kept by saving and loading again (same sections, keys and values, same form).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/ini_store.h"
#include "fuzz_support.h"

namespace wf::fuzz {

// The sections, keys and values a save writes: a key with an empty value is not written (the store
// keeps only set values), and a section left without keys is not either.
inline std::vector<std::string> WrittenContent(const IniStore& store) {
    std::vector<std::string> out;
    for (size_t i = 0; i < store.SectionCount(); ++i) {
        const CIniData* d = store.Section(i);
        std::vector<std::string> lines;
        for (size_t k = 0; k < d->keys.size(); ++k)
            if (!d->values[k].empty()) lines.push_back(d->keys[k] + "=" + d->values[k]);
        if (lines.empty()) continue;
        out.push_back("[" + d->name + "]");
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

inline void CheckKeyedStoreRoundTrip(std::string_view text) {
    IniStore first;
    CheckLoadMemory(text.size(), [&] { first.LoadText(text); });
    const std::string saved = first.SaveText();
    IniStore second;
    second.LoadText(saved);
    const std::vector<std::string> before = WrittenContent(first);
    WF_FUZZ_CHECK(before == WrittenContent(second));
    if (!before.empty()) WF_FUZZ_CHECK(first.IsXml() == second.IsXml());
    // Lookups on what was read: the first section's first key is found by its name.
    if (first.SectionCount() > 0 && !first.Section(0)->keys.empty()) {
        const std::string section = first.Section(0)->name;
        const std::string key = first.Section(0)->keys[0];
        const std::string value = first.Section(0)->values[0];
        const std::string got = first.GetString(section, key, "\x01");
        WF_FUZZ_CHECK(got == value || (value.empty() && got == "\x01"));
        first.GetInt64(section, key, 0);
    }
    IniStore::ParseInt64(text);
    IniStore::ParseInt(text);
}

}  // namespace wf::fuzz
