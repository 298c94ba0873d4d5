// Helper program of the list crash test: saves a list of 100 items over and over, each generation
// with new texts, and reports every generation it has saved as one line on stdout. The test kills it
// at random moments and checks what the list file holds.
//
//   list_crash_child LISTPATH FIRSTGEN [COUNT]
//
// Without COUNT it saves until it is killed; with COUNT it saves that many generations and exits 0.
// The test folder's glob also compiles this file into the test program, which has its own main: the
// program is only built where WF_CRASH_CHILD_MAIN is defined.
#ifdef WF_CRASH_CHILD_MAIN

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "list/list_saver.h"

namespace {

// Keep in step with ExpectedBody in list_crash_test.cpp. The length changes with the generation, so
// the sections move from one generation to the next.
std::string Body(int slot, long gen) {
    std::string g = std::to_string(gen), s = std::to_string(slot);
    return "TIME=\r\nURL=http://127.0.0.1/g" + g + "/file" + s + ".bin\r\nFile=/d/file" + s +
           ".bin.Wayfetch\r\nStart=" + std::to_string(gen * 1000 + slot) + "\r\nDesc=" +
           std::string(static_cast<size_t>((gen * 7 + slot) % 50), static_cast<char>('a' + slot % 26)) +
           "\r\nGen=" + g + "\r\nUpload=0\r\n\r\n";
}

class GenerationList : public wf::IListSource {
  public:
    explicit GenerationList(std::string path) : m_path(std::move(path)) {}
    int SlotCountToSave() const override { return 100; }
    std::string SectionBody(int slot) override { return slot < 100 ? Body(slot, m_gen) : ""; }
    void MarkSlotWritten(int) override {}
    bool IsListDirty() override { return m_dirty; }
    void SetListDirty(bool dirty) override { m_dirty = dirty; }
    const std::string& ListPath() const override { return m_path; }

    long m_gen = 0;

  private:
    std::string m_path;
    bool m_dirty = true;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LISTPATH FIRSTGEN [COUNT]\n", argv[0]);
        return 2;
    }
    GenerationList list(argv[1]);
    long gen = std::atol(argv[2]);
    long count = argc > 3 ? std::atol(argv[3]) : -1;
    wf::CListSaver saver(list);
    for (long done = 0; count < 0 || done < count; ++done, ++gen) {
        list.m_gen = gen;
        list.SetListDirty(true);
        if (!saver.SaveNow()) {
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
