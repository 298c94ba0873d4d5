// The segment keys of an item ("Seg=", "SegSize=", "SegDone=", "SegStart<i>=", "CS<i>=", with
// "Size=" and "Start=") from arbitrary lines: the map they make is usable (segments inside the
// file, positions inside their segment once checked against a file), and its text reads back as
// the same map.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "list/download_item.h"

namespace {

void ApplyLines(wf::DownloadItem& item, std::string_view text) {
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        item.ApplyListKey(line.substr(0, eq), line.substr(eq + 1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::Input in(data, size);
    const int64_t fileLength = static_cast<int64_t>(in.Cut(65535)) * 97 - 1;
    wf::DownloadItem item;
    item.SetURL("http://127.0.0.1/file.bin");
    ApplyLines(item, in.Rest());
    wf::CSegmentMap& map = item.Segments();
    map.FillUnknownStarts();

    const int n = map.SegmentCount();
    WF_FUZZ_CHECK(n >= 0 && n <= 500);
    for (int i = 0; i < n; ++i) {
        map.Position(i);
        map.SegmentStart(i);
        map.SegmentEnd(i);
        map.IsSegmentDone(i);
        map.PieceChecksum(i);
    }
    map.DonePrefixCount();
    map.UndoneCount();
    map.Connections();

    // Written out and read again, the map says the same.
    const std::string text = item.SegmentText();
    wf::DownloadItem again;
    again.SetURL("http://127.0.0.1/file.bin");
    again.SetSize(item.Size());
    again.SetDoneCount(item.DoneCount());
    ApplyLines(again, text);
    again.Segments().FillUnknownStarts();
    WF_FUZZ_CHECK(again.SegmentText() == text);

    // Checked against a partial file, every position lies within its segment.
    map.ResetLostSegments(fileLength);
    for (int i = 0; i < n; ++i) {
        const int64_t p = map.Position(i);
        WF_FUZZ_CHECK(p >= map.SegmentStart(i) && p <= map.SegmentEnd(i));
    }
    map.MakeSegmented();
    map.RecomputeStarts();
    return 0;
}
