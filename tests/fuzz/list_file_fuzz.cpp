// A list file of arbitrary bytes read by the list: it loads (damaged or not), and what it loaded
// is kept by writing the sections out and reading them again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "list/download_list.h"
#include "platform/fs.h"
#include "platform/profile.h"

namespace {

std::string SavedText(wf::DownloadList& list) {
    std::string out;
    for (int slot = 0; slot < list.SlotCountToSave(); ++slot) {
        const std::string body = list.SectionBody(slot);
        if (body.empty()) continue;
        char header[16];
        std::snprintf(header, sizeof header, "[%04i]\r\n", slot);
        out += header + body + "\r\n";
    }
    return out;
}

// A list of its own in the private home, loaded from text.
struct LoadedList {
    LoadedList(const std::string& text, const char* folderName)
        : profile(wf::fuzz::PrivateHome() + "/profile.ini") {
        // A fresh folder each time: a damaged list leaves its set-aside copy beside it.
        const std::string folder = wf::fuzz::PrivateHome() + "/" + folderName;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/Prog.data";
        if (!wf::WriteFileAtomic(path, text)) std::abort();
        list.SetListPath(path);
        list.SetProfile(&profile);
        list.CreateItems();
        wf::fuzz::CheckLoadMemory(text.size(), [&] { list.LoadList(); });
    }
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
    LoadedList first(std::string(reinterpret_cast<const char*>(data), size), "first");
    const std::string saved = SavedText(first.list);
    LoadedList second(saved, "second");
    for (int slot = 0; slot < first.list.SlotCountToSave(); ++slot)
        WF_FUZZ_CHECK(first.list.SectionBody(slot) == second.list.SectionBody(slot));
    first.list.NextItem(-1);
    first.list.WaitingCount(-1);
    return 0;
}
