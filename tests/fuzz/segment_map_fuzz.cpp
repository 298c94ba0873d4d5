// The segment keys of an item ("Seg=", "SegSize=", "SegDone=", "SegStart<i>=", "CS<i>=", with
// "Size=" and "Start=") from arbitrary lines, loaded by the list beside a partial file of a chosen
// length: the map it keeps is usable (every position inside its segment, within the file's size),
// and its text reads back as the same map.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "list/download_list.h"
#include "platform/fs.h"
#include "platform/profile.h"

namespace {

// The item's section with the given lines, loaded by a list of its own; its file holds fileLength
// bytes (none when negative).
struct LoadedItem {
    LoadedItem(std::string_view lines, int64_t fileLength, const char* folderName)
        : profile(wf::fuzz::PrivateHome() + "/profile.ini") {
        const std::string folder = wf::fuzz::PrivateHome() + "/" + folderName;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder);
        const std::string file = folder + "/file.bin";
        if (fileLength >= 0) {
            if (!wf::WriteFileAtomic(file, "")) std::abort();
            if (::truncate(file.c_str(), fileLength) != 0) std::abort();
        }
        const std::string text =
            "[0000]\r\nURL=http://127.0.0.1/file.bin\r\nFile=" + file + "\r\n" + std::string(lines) + "\r\n";
        if (!wf::WriteFileAtomic(folder + "/Prog.data", text)) std::abort();
        list.SetListPath(folder + "/Prog.data");
        list.SetProfile(&profile);
        list.CreateItems();
        list.LoadList();
    }
    wf::DownloadItem& Item() { return *list.Item(0); }
    wf::CProfile profile;
    wf::DownloadList list;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wf::fuzz::PrivateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wf::fuzz::PrivateHome();
    wf::fuzz::Input in(data, size);
    const int64_t fileLength = static_cast<int64_t>(in.Cut(65535)) * 97 - 1;
    const std::string_view lines = in.Rest();
    if (lines.find('[') != std::string_view::npos) return 0;  // one section only

    LoadedItem first(lines, fileLength, "first");
    wf::DownloadItem& item = first.Item();
    wf::CSegmentMap& map = item.Segments();
    const int n = map.SegmentCount();
    WF_FUZZ_CHECK(n >= 0 && n <= 500);
    for (int i = 0; i < n; ++i) {
        const int64_t p = map.Position(i);
        // Without a size the segments have no place yet; they get one when the server names it.
        if (item.Size() > 0) {
            WF_FUZZ_CHECK(p >= map.SegmentStart(i) && p <= map.SegmentEnd(i));
            WF_FUZZ_CHECK(map.SegmentEnd(i) <= item.Size());
        }
        map.IsSegmentDone(i);
        map.PieceChecksum(i);
    }
    // A map that is not switched on still has its marks, and their starts are computed too.
    const int marks = static_cast<int>(map.DoneMarks().size());
    if (item.Size() > 0) {
        for (int i = 0; i < marks; ++i) {
            WF_FUZZ_CHECK(map.SegmentStart(i) >= 0 && map.SegmentStart(i) <= map.SegmentEnd(i));
            WF_FUZZ_CHECK(map.SegmentEnd(i) <= item.Size());
        }
    }
    WF_FUZZ_CHECK(map.DonePrefixCount() >= 0);
    if (item.Size() > 0) WF_FUZZ_CHECK(map.DonePrefixCount() <= item.Size());
    map.UndoneCount();
    map.Connections();

    // Written out and read again (beside the same file), the map says the same. (A line may have
    // emptied the URL: such an item is a free slot and writes nothing.)
    if (item.RawUrl().empty()) return 0;
    const std::string body = first.list.SectionBody(0);
    const size_t fileLine = body.find("File=");
    const size_t fileEnd = body.find("\r\n", fileLine);
    std::string rest = body;
    if (fileLine != std::string::npos) rest.erase(fileLine, fileEnd + 2 - fileLine);
    const size_t urlLine = rest.find("URL=");
    if (urlLine != std::string::npos) rest.erase(urlLine, rest.find("\r\n", urlLine) + 2 - urlLine);
    LoadedItem second(rest, fileLength, "second");
    WF_FUZZ_CHECK(second.Item().SegmentText() == item.SegmentText());

    map.MakeSegmented();
    map.RecomputeStarts();
    return 0;
}
