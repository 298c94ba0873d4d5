// Helper program of the list crash test: fills a real download list of 100 items, saves it over and
// over with the real saver, each generation with new texts, and reports every generation it has
// saved as one line on stdout. The test kills it at random moments and loads what the file holds.
//
//   list_crash_child LISTPATH FIRSTGEN [COUNT]
//
// Without COUNT it saves until it is killed; with COUNT it saves that many generations and exits 0.
// Only built where WF_CRASH_CHILD_MAIN is defined, so a glob that picks this file up for a test
// program (which has its own main) gets nothing from it.
#ifdef WF_CRASH_CHILD_MAIN

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "list/download_list.h"
#include "list/list_saver.h"

namespace {

// Keep in step with ExpectedItem in list_crash_test.cpp. Every value changes with the generation and
// the texts change length, so the sections move from one generation to the next.
void FillItem(wf::DownloadItem& item, const std::string& listPath, int slot, long gen) {
    const std::string g = std::to_string(gen), s = std::to_string(slot);
    item.SetURL("http://127.0.0.1/g" + g + "/file" + s + ".bin");
    item.SetFile(listPath + ".files/g" + g + "/file" + s + ".bin.Wayfetch");
    item.SetText(wf::TextField::Description,
                 std::string(static_cast<size_t>((gen * 7 + slot) % 50), static_cast<char>('a' + slot % 26)));
    item.SetSize(1000000 + gen * 1000 + slot);
    item.SetDoneCount(gen * 13 + slot);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LISTPATH FIRSTGEN [COUNT]\n", argv[0]);
        return 2;
    }
    const std::string listPath = argv[1];
    long gen = std::atol(argv[2]);
    const long count = argc > 3 ? std::atol(argv[3]) : -1;

    wf::DownloadList list(listPath);
    list.CreateItems();
    // Finished items keep their done count as recorded when loaded; an unfinished one would have it
    // cut back to its partial file, which this program never writes.
    for (int slot = 0; slot < wf::DownloadList::kSavedSlots; ++slot) list.Item(slot)->SetFinished(true);
    wf::CListSaver saver(list);
    // The parent starts its kill clock here, so a slow start on a busy machine does not eat it.
    if (::write(1, "ready\n", 6) != 6) return 4;
    for (long done = 0; count < 0 || done < count; ++done, ++gen) {
        for (int slot = 0; slot < wf::DownloadList::kSavedSlots; ++slot)
            FillItem(*list.Item(slot), listPath, slot, gen);
        if (!saver.SaveList()) {
            std::fprintf(stderr, "list_crash_child: saving generation %ld failed\n", gen);
            return 3;
        }
        // One short write() to a pipe is atomic: the reader never sees half a line.
        std::string line = std::to_string(gen) + "\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 4;
    }
    return 0;
}

#endif  // WF_CRASH_CHILD_MAIN
