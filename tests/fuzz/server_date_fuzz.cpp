// Server dates from arbitrary text: an accepted date lies in the years the reader allows, and the
// text the item stores for it reads back as the same minute.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "util/server_date.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "UTC", 1);  // local time is UTC, so the stored text reads back exactly
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const wf::ServerDate d = wf::ParseServerDate(text);
    if (d.valid) {
        // 1971-01-01 (less a day of zone offset) to the end of 9999 (plus one).
        WF_FUZZ_CHECK(d.time >= 31536000 - 86400 && d.time < 253402300800 + 86400);
        const std::string stored = wf::FormatDate(d);
        WF_FUZZ_CHECK(!stored.empty());
        const wf::ServerDate again = wf::ParseServerDate(stored);
        if (d.time >= 31536000 && d.time < 253402300800)
            WF_FUZZ_CHECK(again.valid && again.time == d.time - d.time % 60);
        wf::FormatDateWithSeconds(d);
    } else {
        WF_FUZZ_CHECK(wf::FormatDate(d).empty());
    }
    if (const auto http = wf::ParseHttpDate(text)) WF_FUZZ_CHECK(*http >= 0);
    const int month = wf::MonthNumber(text);
    WF_FUZZ_CHECK(month >= 0 && month <= 12);
    wf::MonthText(text);
    return 0;
}
