// The keyed store's property for the INI and XML fuzz targets: any text loads, and what a load
// gives is kept by saving and loading again (same sections, keys and values, same form).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/ini_store.h"
#include "fuzz_support.h"

namespace wf::fuzz {

inline void CheckKeyedStoreRoundTrip(std::string_view text) {
    IniStore first;
    first.LoadText(text);
    const std::string saved = first.SaveText();
    IniStore second;
    second.LoadText(saved);
    WF_FUZZ_CHECK(first.IsXml() == second.IsXml() || first.SectionCount() == 0);
    WF_FUZZ_CHECK(first.SectionCount() == second.SectionCount());
    for (size_t i = 0; i < first.SectionCount(); ++i) {
        const CIniData* a = first.Section(i);
        const CIniData* b = second.Section(i);
        WF_FUZZ_CHECK(a->name == b->name);
        WF_FUZZ_CHECK(a->keys == b->keys);
        WF_FUZZ_CHECK(a->values == b->values);
    }
    // Lookups on what was read: the first section's first key is found by its name.
    if (first.SectionCount() > 0 && !first.Section(0)->keys.empty()) {
        const std::string section = first.Section(0)->name;
        const std::string key = first.Section(0)->keys[0];
        WF_FUZZ_CHECK(first.GetString(section, key, "\x01") == first.Section(0)->values[0]);
        first.GetInt64(section, key, 0);
    }
    IniStore::ParseInt64(text);
    IniStore::ParseInt(text);
}

}  // namespace wf::fuzz
