// Listing lines and streams from arbitrary bytes: the first byte picks where the stream is cut and
// the style; everything is read within its input (the sanitizers check), and the stream parser
// finds the same entries however the bytes arrive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "util/ftp_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int styles[] = {wf::kListingUnix, wf::kListingDos, wf::kListingVms, wf::kListingNetWare};
    const int style = styles[data[0] & 3];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = bytes.empty() ? 0 : (data[0] >> 2) % (bytes.size() + 1);
    const wf::ListingToday today{2026, 1, 15};

    std::vector<std::string> whole, split;
    wf::CFtpListingParser a(style, today,
                            [&](const wf::ListingEntry& e) { whole.push_back(e.name + "|" + e.size); });
    const auto ra = a.Feed(bytes);
    const auto fa = a.Finish();
    wf::CFtpListingParser b(style, today,
                            [&](const wf::ListingEntry& e) { split.push_back(e.name + "|" + e.size); });
    auto rb = b.Feed(std::string_view(bytes).substr(0, cut));
    if (rb != wf::CFtpListingParser::Result::Error) rb = b.Feed(std::string_view(bytes).substr(cut));
    const auto fb = b.Finish();
    if (ra != rb || fa != fb || whole != split) std::abort();

    int lineStyle = style;
    wf::ListingEntry entry;
    if (wf::ParseListingLine(bytes, lineStyle, entry, today)) {
        if (entry.name.empty()) std::abort();
        if (entry.sizeValue < -1) std::abort();
        const std::string local = wf::ListingLocalName(entry);
        if (local.find('/') != std::string::npos || local == "." || local == "..") std::abort();
    }
    wf::FindListingEntry(bytes, "file.bin", lineStyle, entry, today);
    return 0;
}
