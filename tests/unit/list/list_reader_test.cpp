#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "list/download_list.h"
#include "list/list_locks.h"
#include "list/list_saver.h"
#include "list/load_checks.h"
#include "list/scramble.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "platform/safe_lock.h"
#include "support/temp_home.h"

namespace wf {
namespace {

// Where the block's two local paths land. Windows reads "/srv/downloads/" as a root without a
// drive (the current one of whoever runs the program): only the name is kept, in the default folder.
#ifdef _WIN32
const std::string kThreePath = "\\srv\\dl\\three.zip.Wayfetch";
const std::string kSevenPath = "\\srv\\dl\\seven.bin";
#else
const std::string kThreePath = "/srv/downloads/three.zip.Wayfetch";
const std::string kSevenPath = "/srv/dl/seven.bin";
#endif

// The golden list as this system writes it (the golden file has Linux's paths).
std::string WrittenHere(std::string text) {
    for (const auto& [posix, here] : {std::pair<std::string, std::string>{"File=/srv/downloads/three.zip.Wayfetch\r\n",
                                                                          "File=" + kThreePath + "\r\n"},
                                      {"File=/srv/dl/seven.bin\r\n", "File=" + kSevenPath + "\r\n"}}) {
        const size_t at = text.find(posix);
        if (at != std::string::npos) text.replace(at, posix.size(), here);
    }
    return text;
}

std::string Golden(const std::string& name) {
    return std::string(WF_SOURCE_DIR) + "/tests/golden/lists/" + name;
}

std::string ReadText(const std::string& path) {
    std::string text;
    ReadWholeFile(path, text);
    return text;
}

// A list file in a private home, with user settings of its own.
class ListReaderTest : public testing::Test {
  protected:
    ListReaderTest() : profile(home.ProfilePath()) {
        profile.WriteString("SharedConfig", "DefaultDir", "/srv/dl");
        path = home.Root() + "/Prog.data";
        list.SetListPath(path);
        list.SetProfile(&profile);
        list.CreateItems();
    }

    void WriteList(const std::string& text) { ASSERT_TRUE(WriteFileAtomic(path, text)); }

    // The file a full save writes, built from the list's section bodies.
    static std::string SavedText(DownloadList& l) {
        std::string out;
        for (int slot = 0; slot < l.SlotCountToSave(); ++slot) {
            std::string body = l.SectionBody(slot);
            if (body.empty()) continue;
            char header[16];
            snprintf(header, sizeof header, "[%04i]\r\n", slot);
            out += header + body + std::string(230, ' ') + "\r\n";
        }
        return out;
    }

    test::TempHome home;
    CProfile profile;
    std::string path;
    DownloadList list;
};

TEST_F(ListReaderTest, BuilderBlockLoads) {
    ASSERT_TRUE(CopyFileAtomic(Golden("builder_block.data"), path));
    ASSERT_TRUE(list.LoadList());

    // [Branded] and [Tote] are no items, however their keys look.
    DownloadItem* big = list.Item(0);
    EXPECT_EQ(big->RawUrl(), "http://example.com/big/archive%20v2.zip");
    EXPECT_EQ(big->Description(), "The big file");
    EXPECT_EQ(big->Size(), 57709601);
    EXPECT_EQ(big->Segments().SegmentCount(), 288);
    EXPECT_EQ(big->Segments().SegmentSize(), 200380);
    for (int i : {0, 1, 2, 143, 287}) EXPECT_EQ(big->Segments().Position(i), int64_t(i) * 200380);
    EXPECT_EQ(big->Segments().PieceChecksum(0), "B6589FC6AB");  // first 10 digits of SHA-1("0")
    EXPECT_EQ(big->Segments().PieceChecksum(287).size(), 10u);
    EXPECT_FALSE(big->IsDirty());

    // [0003]: a scrambled URL, decoded with the slot as key; the folder path is completed from the
    // URL even though the File key comes first in the sorted block.
    DownloadItem* three = list.Item(3);
    EXPECT_EQ(three->RawUrl(), "http://example.com/three.zip");
    EXPECT_TRUE(list.HideUrls());
    EXPECT_EQ(three->RawLocalPath(), kThreePath);

    // "[#7]" is slot 7; a bare file name goes to the default folder; unknown keys are ignored.
    DownloadItem* seven = list.Item(7);
    EXPECT_EQ(seven->RawUrl(), "http://example.com/seven.bin");
    EXPECT_EQ(seven->RawLocalPath(), kSevenPath);
    EXPECT_EQ(seven->Count(CountField::Priority), 6);

    // Section numbers beyond the list are skipped; nothing else got a URL.
    for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
        if (slot == 0 || slot == 3 || slot == 7) continue;
        EXPECT_EQ(list.Item(slot)->RawUrl(), "") << slot;
    }
    EXPECT_EQ(list.HighestSlot(), 7);
    EXPECT_EQ(list.NextItem(-1), 0);
    EXPECT_EQ(list.NextItem(0), 3);
}

TEST_F(ListReaderTest, SavedListLoadsBackTheSame) {
    ASSERT_TRUE(CopyFileAtomic(Golden("builder_block.data"), path));
    ASSERT_TRUE(list.LoadList());
    const std::string saved = SavedText(list);
    // The scrambled URL stays scrambled once read so.
    EXPECT_EQ(saved.find("three.zip\r\n"), std::string::npos);
    EXPECT_NE(saved.find("URL=CR:"), std::string::npos);
    // Our own writing is kept as a golden file too: what we write today must load in future.
    // (WF_UPDATE_GOLDEN=1 rewrites it after a deliberate change of the format.)
    if (std::getenv("WF_UPDATE_GOLDEN")) WriteFileAtomic(Golden("written_by_program.data"), saved, 0644);
    EXPECT_EQ(saved, WrittenHere(ReadText(Golden("written_by_program.data"))));

    DownloadList again(home.Root() + "/Again.data");
    again.SetProfile(&profile);
    again.CreateItems();
    ASSERT_TRUE(WriteFileAtomic(again.ListPath(), saved));
    ASSERT_TRUE(again.LoadList());
    EXPECT_EQ(SavedText(again), saved);
    EXPECT_TRUE(again.HideUrls());
}

TEST_F(ListReaderTest, InterruptedSaveIsRecovered) {
    ASSERT_TRUE(CopyFileAtomic(Golden("interrupted.data"), path));
    const std::string backup = home.Root() + "/Prog.d000", damaged = home.Root() + "/Prog.d001";
    ASSERT_TRUE(CopyFileAtomic(Golden("interrupted.d000"), backup));
    ASSERT_TRUE(WriteFileAtomic(damaged, "an older damaged list"));
    ASSERT_TRUE(list.LoadList());
    EXPECT_EQ(list.Item(0)->RawUrl(), "http://example.com/good.zip");
    EXPECT_EQ(list.Item(1)->RawUrl(), "http://example.com/second.zip");
    EXPECT_FALSE(FileExists(backup));
    EXPECT_EQ(ReadText(damaged), ReadText(Golden("interrupted.data")));
    EXPECT_EQ(ReadText(path), ReadText(Golden("interrupted.d000")));
}

TEST_F(ListReaderTest, EmptyBackupIsNoInterruptedSave) {
    WriteList("[0000]\r\nURL=http://example.com/now.zip\r\n");
    ASSERT_TRUE(WriteFileAtomic(home.Root() + "/Prog.d000", ""));
    ASSERT_TRUE(list.LoadList());
    EXPECT_EQ(list.Item(0)->RawUrl(), "http://example.com/now.zip");
}

TEST_F(ListReaderTest, FileWithoutSectionsIsSetAside) {
    // No list of ours looks like this: it is kept for whoever wants to look, under the "001" name,
    // and the list is empty.
    const std::string text = "URL=http://example.com/x\r\njust text\r\n";
    WriteList(text);
    ASSERT_TRUE(list.LoadList());
    EXPECT_EQ(list.Item(0)->RawUrl(), "");
    EXPECT_TRUE(list.Damaged());
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(ReadText(home.Root() + "/Prog.d001"), text);
    EXPECT_TRUE(list.IsListDirty());
    // A file of blanks only is an empty list, emptied.
    DownloadList blank(home.Root() + "/Blank.data");
    ASSERT_TRUE(WriteFileAtomic(blank.ListPath(), "  \r\n\r\n"));
    EXPECT_TRUE(blank.LoadList());
    EXPECT_FALSE(blank.Damaged());
    EXPECT_EQ(FileSize(blank.ListPath()), 0);
    // A missing file is an empty list and stays missing.
    DownloadList none(home.Root() + "/Missing.data");
    EXPECT_TRUE(none.LoadList());
    EXPECT_FALSE(FileExists(none.ListPath()));
    EXPECT_EQ(none.NextItem(-1), -1);
}

// A damaged list keeps what it still holds whole and takes the rest from the data block it was made
// from; a whole one is read as it is. Each item's description tells where it came from.
struct DamageCase {
    const char* name;
    // The damaged text from the saved one; "" with folder set: a folder takes the list's place.
    std::function<std::string(const std::string& saved, const std::string& block)> damage;
    bool folder;
    const char* origins;  // per slot 0..2: s saved, b block
    bool damaged;
};

class DamagedList : public ListReaderTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedList, KeepsWhatIsWholeAndTakesTheRestFromTheBlock) {
    const DamageCase& c = GetParam();
    std::string block = "[Tote]\r\nName=Three\r\n";
    for (int slot = 0; slot < 3; ++slot)
        block += "[000" + std::to_string(slot) + "]\r\nURL=http://example.com/f" + std::to_string(slot) +
                 "\r\nDesc=block\r\n";
    {
        DownloadList saved(path);
        saved.SetProfile(&profile);
        saved.CreateItems();
        for (int slot = 0; slot < 3; ++slot) {
            DownloadItem& item = *saved.Item(slot);
            item.SetURL("http://example.com/f" + std::to_string(slot));
            item.SetText(TextField::Description, "saved");
            item.SetFinished(true);
        }
        CListSaver saver(saved);
        ASSERT_TRUE(saver.SaveList());
    }
    const std::string text = ReadText(path);
    if (c.folder) {
        std::filesystem::remove(path);
        std::filesystem::create_directories(path + "/x");
    } else {
        WriteList(c.damage(text, block));
    }
    list.SetRecoverySource([&] { return block; });
    ASSERT_TRUE(list.LoadList());
    EXPECT_EQ(list.Damaged(), c.damaged);
    for (int slot = 0; slot < 3; ++slot) {
        DownloadItem& item = *list.Item(slot);
        EXPECT_EQ(item.RawUrl(), "http://example.com/f" + std::to_string(slot)) << slot;
        EXPECT_EQ(item.Description(), c.origins[slot] == 's' ? "saved" : "block") << slot;
        EXPECT_EQ(item.IsFinished(), c.origins[slot] == 's') << slot;
    }
    // A damaged list is set aside, not lost, and the next save writes the list whole.
    EXPECT_EQ(FileExists(home.Root() + "/Prog.d001") || IsFolder(home.Root() + "/Prog.d001"), c.damaged);
    if (c.damaged) {
        EXPECT_TRUE(list.IsListDirty());
    }
}

std::string CutAt(const std::string& text, size_t at) {
    return text.substr(0, at);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedList,
    testing::Values(
        DamageCase{"whole", [](const std::string& t, const std::string&) { return t; }, false, "sss", false},
        DamageCase{"the_block_itself", [](const std::string&, const std::string& b) { return b; }, false,
                   "bbb", false},
        // The block's text with keys of someone's own: no list of ours, but nothing lost either.
        DamageCase{"the_block_edited",
                   [](const std::string&, const std::string& b) { return b + "Priority=5\r\n"; }, false,
                   "bbb", false},
        DamageCase{"cut_in_a_body",
                   [](const std::string& t, const std::string&) { return CutAt(t, t.find("[0001]") + 20); },
                   false, "sbb", true},
        DamageCase{"cut_in_the_padding",
                   [](const std::string& t, const std::string&) { return CutAt(t, t.find("[0002]") - 100); },
                   false, "ssb", true},
        DamageCase{"cut_between_sections",
                   [](const std::string& t, const std::string&) { return CutAt(t, t.find("[0002]")); }, false,
                   "ssb", true},
        DamageCase{"a_zero_byte",
                   [](const std::string& t, const std::string&) {
                       std::string d = t;
                       d[t.find("[0002]") + 12] = '\0';
                       return d;
                   },
                   false, "ssb", true},
        DamageCase{"zero_bytes",
                   [](const std::string& t, const std::string&) { return std::string(t.size(), '\0'); },
                   false, "bbb", true},
        DamageCase{"wrong_count",
                   [](const std::string& t, const std::string&) {
                       return t.substr(0, t.find("Sections=")) + "Sections=5\r\n";
                   },
                   false, "sss", true},
        // A list of an older build has no end lines: whole when every file of the block has its
        // whole section (a cut just before the end lines looks the same, and loses nothing).
        DamageCase{"older_whole",
                   [](const std::string& t, const std::string&) { return CutAt(t, t.find("[ListEnd]")); },
                   false, "sss", false},
        DamageCase{"a_folder", nullptr, true, "bbb", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListReaderTest, ReadsLinesAcrossWindowsAndLongLines) {
    // Sections spread over many 16,000-byte windows, one value longer than a window, and bare CR or
    // LF line ends: every key must arrive whole.
    std::string text;
    const std::string longDesc(40000, 'd');
    for (int slot = 0; slot < 60; ++slot) {
        char header[16];
        snprintf(header, sizeof header, "[%04i]", slot);
        text += std::string(header) + (slot % 2 ? "\n" : "\r");
        text += "URL=http://example.com/f" + std::to_string(slot) + "\r\n";
        text += "  Desc=" + (slot == 30 ? longDesc : std::string(500, 'a' + slot % 26)) + "  \r\n";
        text += std::string(230, ' ') + "\r\n";
    }
    WriteList(text);
    ASSERT_TRUE(list.LoadList());
    for (int slot = 0; slot < 60; ++slot) {
        EXPECT_EQ(list.Item(slot)->RawUrl(), "http://example.com/f" + std::to_string(slot));
        EXPECT_EQ(list.Item(slot)->Description().size(), slot == 30 ? 40000u : 500u) << slot;
    }
}

TEST_F(ListReaderTest, LoadWaitsForARunningSave) {
    // Another saver holds the flush lock while it replaces the list: the reader must wait for it
    // instead of starting with an empty list.
    WriteList("");
    std::atomic<bool> held{false};
    std::thread saver([&] {
        CSafeSingleLock flush(kFlushLockName);
        EXPECT_TRUE(flush.Locked());
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WriteFileAtomic(path, "[0000]\r\nURL=http://example.com/saved.zip\r\n");
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(list.LoadList());
    saver.join();
    EXPECT_EQ(list.Item(0)->RawUrl(), "http://example.com/saved.zip");
}

// The partial file of an unsegmented item is ours and written in order: its length is what was
// downloaded, whether the list recorded more (a lost buffer) or less (killed between two records).
TEST_F(ListReaderTest, ResumePositionIsThePartialFilesLength) {
    const std::string part = home.Root() + "/part.bin";
    ASSERT_TRUE(WriteFileAtomic(part, std::string(1000, 'x')));
    std::error_code linkError;
    std::filesystem::create_symlink(part, home.Root() + "/link.bin", linkError);
#ifdef _WIN32
    // Windows lets only a user with the privilege make links: the link row is left out then.
    const bool linked = !linkError;
#else
    ASSERT_FALSE(linkError) << linkError.message();
    const bool linked = true;
#endif
    // Given its whole length before its bytes came (as for several connections): only the bytes
    // before the hole count, less a block.
    const std::string sparse = home.Root() + "/sparse.bin";
    ASSERT_TRUE(WriteFileAtomic(sparse, std::string(20000, 'x')));
    std::error_code sizeError;
    std::filesystem::resize_file(sparse, 9000000, sizeError);
    ASSERT_FALSE(sizeError) << sizeError.message();
    const int64_t holeAt = WrittenFileLength(sparse);
    const bool holes = holeAt < 9000000;
    struct Case {
        const char* file;
        const char* size;
        const char* start;
        int64_t done;
        bool dirty;  // the file must learn the corrected position
    };
    std::vector<Case> cases = {
        {"part.bin", "9000", "5000", 1000, true},  // recorded more than the file holds
        {"part.bin", "9000", "800", 1000, true},   // recorded less
        {"part.bin", "0", "800", 1000, true},      // size unknown
        {"part.bin", "9000", "1000", 1000, false},
        {"part.bin", "900", "800", 800, false},  // longer than the file it should be: not trusted
        {"gone.bin", "9000", "700", 0, true},
        {"sparse.bin", "9000000", "100", holes ? holeAt : 9000000, true},
        {"sparse.bin", "9000000", "19000", holes ? holeAt : 9000000, true},
    };
    if (linked) cases.push_back({"link.bin", "9000", "700", 0, true});  // not a file of ours
    if (holes) {
        EXPECT_GE(holeAt, 20000 - 8192);
        EXPECT_LE(holeAt, 20000);
    }
    std::string text;
    int slot = 0;
    for (const Case& c : cases) {
        char header[16];
        std::snprintf(header, sizeof header, "[%04d]\r\n", slot++);
        text += std::string(header) + "URL=http://example.com/" + std::to_string(slot) +
                "\r\nFile=" + home.Root() + "/" + c.file + "\r\nSize=" + c.size + "\r\nStart=" + c.start +
                "\r\n";
    }
    WriteList(text);
    ASSERT_TRUE(list.LoadList());
    slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(slot);
        const DownloadItem* item = list.Item(slot++);
        EXPECT_EQ(item->DoneCount(), c.done);
        EXPECT_EQ(item->IsFresh(), c.done == 0);
        EXPECT_EQ(item->IsDirty(), c.dirty);
    }
}

TEST_F(ListReaderTest, LostPartialFileSegmentsAreFetchedAgain) {
    // 10 segments of 100,000; segments 0-2 done, 3 half way.
    std::string section =
        "URL=http://example.com/seg\r\nSize=1000000\r\nSeg=1\r\nSegNum=4\r\n"
        "SegDone=123nnnnnnn\r\nSegSize=100000\r\nSegStart0=100000\r\nSegStart1=200000\r\n"
        "SegStart2=300000\r\nSegStart3=350000\r\n";
    const std::string part = home.Root() + "/seg.bin";
    ASSERT_TRUE(WriteFileAtomic(part, std::string(320000, 'x')));
    WriteList("[0000]\r\nFile=" + part + "\r\n" + section + "[0001]\r\nFile=" + home.Root() +
              "/lost.bin\r\n" + section + "[0002]\r\nFile=" + home.Root() + "/lost.bin\r\nFinished=1\r\n" +
              section);
    ASSERT_TRUE(list.LoadList());

    CSegmentMap& kept = list.Item(0)->Segments();  // 320,000 bytes: only segment 3 lost ground
    EXPECT_EQ(kept.DoneMarks(), "123nnnnnnn");
    EXPECT_EQ(kept.Position(3), 300000);
    EXPECT_EQ(kept.Position(4), 400000);  // filled in: no SegStart key
    CSegmentMap& lost = list.Item(1)->Segments();
    EXPECT_EQ(lost.DoneMarks(), "nnnnnnnnnn");
    EXPECT_EQ(lost.Position(1), 100000);
    EXPECT_TRUE(list.Item(1)->IsDirty());
    // A finished item is left alone: it is not fetched again.
    EXPECT_EQ(list.Item(2)->Segments().DoneMarks(), "123nnnnnnn");
}

TEST_F(ListReaderTest, FinishedItemsAreSkippedWhenMovingOn) {
    WriteList(
        "[0000]\r\nURL=http://example.com/a\r\nFinished=1\r\n[0001]\r\nURL=http://example.com/b\r\n"
        "[0002]\r\nURL=http://example.com/c\r\n");
    ASSERT_TRUE(list.LoadList());
    EXPECT_TRUE(list.Item(0)->IsFinished());
    EXPECT_EQ(list.NextItem(-1), 1);
    EXPECT_EQ(list.NextItem(1), 2);
    EXPECT_EQ(list.NextItem(2), 1);
    EXPECT_EQ(list.WaitingCount(-1), 2);
    EXPECT_NE(SavedText(list).find("Finished=1\r\n"), std::string::npos);  // kept for the record
}

TEST_F(ListReaderTest, WaitingCount) {
    WriteList(
        "[0000]\r\nURL=http://example.com/a\r\n[0001]\r\nURL=http://example.com/b\r\n"
        "[0002]\r\nURL=http://example.com/c\r\nPriority=6\r\n[0003]\r\nURL=http://example.com/d\r\n"
        "[0004]\r\nURL=http://example.com/e\r\n");
    ASSERT_TRUE(list.LoadList());
    list.SetOwnerWindow(3, 17);
    list.SetJobCount(4, 1);
    EXPECT_EQ(list.WaitingCount(-1), 2);  // 0 and 1; 2 is priority 6, 3 has a window, 4 a job
    EXPECT_EQ(list.WaitingCount(0), 1);
    profile.WriteInt("SharedConfig", "ExactOrdering", 1);
    EXPECT_EQ(list.WaitingCount(-1), 3);
}

TEST_F(ListReaderTest, RemoveItem) {
    const std::string torrent = StateFolder() + "t.torrent";
    const std::string outside = home.Root() + "/keep.torrent";
    ASSERT_TRUE(MakeFolders(StateFolder()));
    ASSERT_TRUE(WriteFileAtomic(torrent, "d"));
    ASSERT_TRUE(WriteFileAtomic(outside, "d"));
    WriteList("[0000]\r\nURL=http://example.com/a\r\nFile=/d/a\r\nTorrentFile=" + torrent + "\r\n" +
              "[0001]\r\nURL=http://example.com/b\r\nTorrentFile=" + outside + "\r\n");
    ASSERT_TRUE(list.LoadList());
    list.SetJobStatusText(0, "working");

    int dueCalls = 0, inPlace = -1;
    bool due = false;
    list.saveIfDue = [&] {
        ++dueCalls;
        return due;
    };
    list.saveItemInPlace = [&](int slot) {
        inPlace = slot;
        return true;
    };
    list.RemoveItem(0);
    EXPECT_EQ(dueCalls, 1);
    EXPECT_EQ(inPlace, 0);  // a full save was not due: the section is blanked in place
    EXPECT_EQ(list.Item(0)->RawUrl(), "");
    EXPECT_TRUE(list.Item(0)->IsDirty());
    EXPECT_EQ(list.JobStatusText(0), "");
    EXPECT_FALSE(list.Contains(DownloadList::SharedSet::Urls, "http://example.com/a"));
    EXPECT_FALSE(list.Contains(DownloadList::SharedSet::LocalPaths, "/d/a"));
    EXPECT_FALSE(FileExists(torrent));
    EXPECT_EQ(list.SectionBody(0), "");
    EXPECT_EQ(list.NextItem(-1), 1);

    // A torrent file named outside our own folder is not ours to delete.
    inPlace = -1;
    due = true;
    list.RemoveItem(1);
    EXPECT_EQ(inPlace, -1);
    EXPECT_TRUE(FileExists(outside));

    // Without a saver the item is only marked.
    DownloadList bare;
    bare.CreateItems();
    bare.Item(5)->SetURL("http://example.com/x");
    bare.RemoveItem(5);
    EXPECT_TRUE(bare.Item(5)->IsDirty());
    EXPECT_EQ(bare.NextItem(-1), -1);
}

TEST_F(ListReaderTest, ItemsOfEmptySectionsStayDirtyAndOthersAreClean) {
    WriteList("[0000]\r\nURL=http://example.com/a\r\nDesc=x\r\n[0001]\r\nDesc=no url\r\n");
    ASSERT_TRUE(list.LoadList());
    EXPECT_FALSE(list.Item(0)->IsDirty());
    EXPECT_TRUE(list.Item(1)->IsDirty());
    EXPECT_TRUE(list.IsItemDirty(1));
    list.MarkSlotWritten(1);
    EXPECT_FALSE(list.IsItemDirty(1));
}

}  // namespace
}  // namespace wf
