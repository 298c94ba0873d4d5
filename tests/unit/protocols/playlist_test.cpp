// A playlist body read as it arrives, in every split: the first entry, or no playlist at all; and
// which entries a download may go on from.
#include <gtest/gtest.h>

#include <string>

#include "protocols/http/file_type_check.h"
#include "protocols/http/playlist.h"

namespace wf {
namespace {

using Verdict = CPlaylistSniffer::Verdict;

struct SniffCase {
    const char* name;
    std::string body;
    Verdict verdict;  // once the whole body is in and it ended
    const char* address;
};

TEST(PlaylistSniffer, TakesTheFirstEntryInEverySplit) {
    const SniffCase cases[] = {
        {"Plain", "http://example.org/a.mp3\r\nhttp://example.org/b.mp3\r\n", Verdict::Address,
         "http://example.org/a.mp3"},
        {"Extended", "#EXTM3U\n#EXTINF:10,A\nhttps://example.org/a.mp3 \t\n", Verdict::Address,
         "https://example.org/a.mp3"},
        {"BomAndBlankLines", "\xEF\xBB\xBF\r\n\r\n  FTP://files.example.org/a.bin", Verdict::Address,
         "FTP://files.example.org/a.bin"},
        {"RelativeEntry", "#EXTM3U\nmusic/a.mp3\n", Verdict::NotPlaylist, ""},
        {"OtherScheme", "file:///etc/passwd\n", Verdict::NotPlaylist, ""},
        {"ShortScheme", "http:/", Verdict::NotPlaylist, ""},
        {"Binary", std::string("ID3\x03\0\0\0", 7), Verdict::NotPlaylist, ""},
        {"OnlyComments", "#EXTM3U\n#nothing\n", Verdict::NotPlaylist, ""},
        {"Empty", "", Verdict::NotPlaylist, ""},
    };
    for (const SniffCase& c : cases) {
        for (size_t split = 0; split <= c.body.size(); ++split) {
            SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(split));
            CPlaylistSniffer sniffer;
            std::string fed = c.body.substr(0, split);
            Verdict v = sniffer.Feed(fed);
            if (v == Verdict::NeedMore) {
                fed = c.body;
                v = sniffer.Feed(std::string_view(c.body).substr(split));
            }
            if (v == Verdict::NeedMore) v = sniffer.Finish();
            EXPECT_EQ(v, c.verdict);
            EXPECT_EQ(sniffer.Address(), c.address);
            // Every byte fed until the decision is kept for the file.
            if (v == Verdict::NotPlaylist) EXPECT_EQ(sniffer.Held(), fed);
        }
    }
}

TEST(PlaylistSniffer, AnEntryIsTakenOnlyOnceItsLineEnds) {
    CPlaylistSniffer sniffer;
    EXPECT_EQ(sniffer.Feed("http://example.org/a"), Verdict::NeedMore);
    EXPECT_EQ(sniffer.Feed(".mp3\n"), Verdict::Address);
    EXPECT_EQ(sniffer.Address(), "http://example.org/a.mp3");
}

TEST(PlaylistSniffer, ALongStartWithoutEntryIsNoPlaylist) {
    CPlaylistSniffer sniffer;
    const std::string comment = "#" + std::string(CPlaylistSniffer::kMaxHeld, 'x');
    EXPECT_EQ(sniffer.Feed(comment), Verdict::NotPlaylist);
    EXPECT_EQ(sniffer.Held(), comment);
}

TEST(PlaylistTypes, OnlyTheM3uTypes) {
    EXPECT_TRUE(IsPlaylistType("audio/x-mpegurl"));
    EXPECT_TRUE(IsPlaylistType("Audio/MPEGURL; charset=UTF-8"));
    EXPECT_FALSE(IsPlaylistType("audio/mpeg"));
    EXPECT_FALSE(IsPlaylistType("text/plain"));
}

TEST(PlaylistEntryRefusal, OursOnlyAndNeverFromHttpsToClearText) {
    struct Case {
        const char* current;
        const char* entry;
        bool taken;
    } cases[] = {
        {"http://a.example/list.m3u", "http://b.example/f.mp3", true},
        {"http://a.example/list.m3u", "https://b.example/f.mp3", true},
        {"http://a.example/list.m3u", "ftp://b.example/f.mp3", true},
        {"https://a.example/list.m3u", "https://b.example/f.mp3", true},
        {"https://a.example/list.m3u", "http://b.example/f.mp3", false},
        {"https://a.example/list.m3u", "ftp://b.example/f.mp3", false},
        {"http://a.example/list.m3u", "http:///nohost", false},
        {"http://a.example/list.m3u", "http://b.example/f\x01.mp3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(PlaylistEntryRefusal(c.current, c.entry).empty(), c.taken);
    }
}

TEST(FileTypeCheck, WarnsOnlyAboutProgramsAndArchivesUnderAnotherName) {
    struct Case {
        const char* type;
        const char* path;
        int64_t offset;
        const char* registered;  // "" for no warning
        const char* local;
    } cases[] = {
        {"application/zip", "/d/setup.bin", 0, ".zip", ".bin"},
        {"APPLICATION/X-MSDOWNLOAD; name=x", "/d/tool.dat", 0, ".exe", ".dat"},
        {"application/zip", "/d/setup.bin", 100, "", ""},
        {"application/zip", "/d/pack.Zip", 0, "", ""},
        {"application/zip", "/d/READ.ME", 0, "", ""},
        {"application/zip", "/d/archive", 0, "", ""},
        {"application/zip", "/d.x/archive", 0, "", ""},
        {"application/zip", "/d/.hidden", 0, "", ""},
        {"application/pdf", "/d/paper.bin", 0, "", ""},
        {"text/html", "/d/setup.exe", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.path);
        const auto mismatch = CheckFileType(c.type, c.path, c.offset);
        ASSERT_EQ(mismatch.has_value(), *c.registered != '\0');
        if (!mismatch) continue;
        EXPECT_EQ(mismatch->registered, c.registered);
        EXPECT_EQ(mismatch->local, c.local);
    }
}

}  // namespace
}  // namespace wf
