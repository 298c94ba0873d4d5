#include "list/download_item.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/app_name.h"
#include "list/download_list.h"
#include "list/scramble.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "support/temp_home.h"
#include "util/encoding.h"

namespace wf {
namespace {

// An item in slot 2 of a list whose user settings live in a private profile.
class DownloadItemTest : public testing::Test {
  protected:
    DownloadItemTest() : profile(home.ProfilePath()) {
        list.SetProfile(&profile);
        list.CreateItems();
        item = list.Item(2);
    }

    // Applies every key line of a section text to another item, as the reader does.
    static void ApplyText(DownloadItem& to, const std::string& text) {
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find("\r\n", pos);
            std::string line = text.substr(pos, end - pos);
            pos = end + 2;
            size_t eq = line.find('=');
            if (eq != std::string::npos && eq > 0) to.ApplyListKey(line.substr(0, eq), line.substr(eq + 1));
        }
    }

    test::TempHome home;
    CProfile profile;
    DownloadList list;
    DownloadItem* item = nullptr;
};

TEST_F(DownloadItemTest, SetUrlStoresUrlNameAndHostAndMarksDirty) {
    list.SetListDirty(false);
    item->SetURL("  http://www.example.com/files/setup%20v2.exe  ");
    EXPECT_EQ(item->Url(), "http://www.example.com/files/setup%20v2.exe");
    EXPECT_EQ(item->UrlFileName(), "setup v2.exe");
    EXPECT_EQ(item->UrlHost(), "www.example.com");
    EXPECT_FALSE(item->HasNoUrl());
    EXPECT_TRUE(item->IsDirty());
    EXPECT_TRUE(list.IsListDirty());
    EXPECT_TRUE(list.IsDisplayDirty());
    EXPECT_EQ(list.HighestSlot(), 2);
    EXPECT_TRUE(list.Contains(DownloadList::SharedSet::Urls, "HTTP://WWW.EXAMPLE.COM/files/setup%20v2.exe"));
    EXPECT_TRUE(list.Contains(DownloadList::SharedSet::UrlFileNames, "SETUP V2.EXE"));

    // Empty and "#" texts do not replace a URL; a new URL replaces the old one in the sets.
    item->SetCount(CountField::Stupid, 2);
    item->SetURL("");
    item->SetURL("#comment");
    EXPECT_EQ(item->RawUrl(), "http://www.example.com/files/setup%20v2.exe");
    item->SetURL("torrpeer://peer");
    EXPECT_EQ(item->RawUrl(), "http://www.example.com/files/setup%20v2.exe");
    item->SetURL("http://other.example.com/b.zip");
    EXPECT_EQ(item->Count(CountField::Stupid), 0);  // the quirk belonged to the old server
    EXPECT_FALSE(list.Contains(DownloadList::SharedSet::Urls, "http://www.example.com/files/setup%20v2.exe"));
    EXPECT_TRUE(list.Contains(DownloadList::SharedSet::Urls, "http://other.example.com/b.zip"));

    // The URL in use is the redirect target once there is one.
    item->SetCurrentUrl("http://mirror.example.com/b.zip");
    EXPECT_EQ(item->Url(), "http://mirror.example.com/b.zip");
    EXPECT_EQ(item->RawUrl(), "http://other.example.com/b.zip");
}

TEST_F(DownloadItemTest, SetUrlDecodesStoredFormsWithTheSlotAsKey) {
    EXPECT_FALSE(list.HideUrls());
    item->SetURL("CR:" + ScrambleText("http://example.com/secret.zip", 2));
    EXPECT_EQ(item->RawUrl(), "http://example.com/secret.zip");
    EXPECT_TRUE(list.HideUrls());
    DownloadItem* other = list.Item(5);
    other->SetURL("CX:687474703A2F2F612F62");
    EXPECT_EQ(other->RawUrl(), "http://a/b");
}

TEST_F(DownloadItemTest, UrlWithControlBytesIsRefused) {
    // Decoded forms can carry line breaks that would inject keys into the list or a request.
    item->SetURL("CB:" + Base64Encode("http://a/b\r\nFile=/etc/passwd"));
    EXPECT_EQ(item->RawUrl(), "");
    EXPECT_TRUE(item->HasNoUrl());
}

TEST_F(DownloadItemTest, NewUrlClearsTheSlotsErrorTextAndJobs) {
    list.SetErrorText(2, "ERR:old");
    list.SetJobCount(2, 3);
    item->SetFinishing(true);
    item->SetURL("http://example.com/a");
    EXPECT_EQ(list.ErrorText(2), "");
    EXPECT_EQ(list.JobCount(2), 0);
    EXPECT_FALSE(item->IsFinishing());
    list.SetErrorText(2, "ERR:new");
    item->SetURL("http://example.com/b");  // not the first URL: kept
    EXPECT_EQ(list.ErrorText(2), "ERR:new");
}

TEST_F(DownloadItemTest, SetFileWithAFolderTakesTheNameFromTheUrl) {
    struct Case {
        std::string url, path, expect;
    } cases[] = {
        {"http://example.com/dl/setup.exe", "/home/u/Downloads/", "/home/u/Downloads/setup.exe.Wayfetch"},
        {"http://example.com/dl/setup.exe", "C:\\Downloads\\", "C:/Downloads/setup.exe.Wayfetch"},
        {"http://example.com/a%3Ab%7Cc.zip", "/d/", "/d/a-b-c.zip.Wayfetch"},
        {"http://example.com/x&amp;y&lt;z%22.txt", "/d/", "/d/x&y-z-.txt.Wayfetch"},
        // Escapes that decode to separators or dots never leave the folder.
        {"http://example.com/%252e%252e%252fetc%252fpasswd", "/d/", "/d/-etc-passwd.Wayfetch"},
        {"http://example.com/..%255c..%255cx", "/d/", "/d/_.._x.Wayfetch"},
        {"http://example.com/", "/d/", "/d/INDEX.HTM.Wayfetch"},
    };
    for (const Case& c : cases) {
        DownloadItem it(&list, 7);
        it.SetURL(c.url);
        it.SetFile(c.path);
        EXPECT_EQ(it.RawLocalPath(), NormalSeparators(c.expect)) << c.url;
        const std::string name = it.RawLocalPath().substr(c.path.size());
        EXPECT_EQ(name.find('/'), std::string::npos) << c.url;
        EXPECT_EQ(name.find('\\'), std::string::npos) << c.url;
    }
}

TEST_F(DownloadItemTest, SetFilePaths) {
    item->SetURL("http://example.com/f.zip");
    item->SetFile("/srv/files\\f.zip");
    EXPECT_EQ(item->LocalPath(), NormalSeparators("/srv/files/f.zip"));
    EXPECT_TRUE(list.Contains(DownloadList::SharedSet::LocalPaths, NormalSeparators("/SRV/FILES/F.ZIP")));
    item->SetFile("/srv/other.zip");
    EXPECT_FALSE(list.Contains(DownloadList::SharedSet::LocalPaths, "/srv/files/f.zip"));

    // A bare name goes to the default folder: the setting (a "\" read as "/", one added when
    // missing), else the user's download folder.
    item->SetFile("bare.zip");
    EXPECT_EQ(item->LocalPath(), NormalSeparators(UserFolder("DOWNLOAD") + "/bare.zip"));
    profile.WriteString("SharedConfig", "DefaultDir", "/data\\incoming");
    item->SetFile("name.zip");
    EXPECT_EQ(item->LocalPath(), NormalSeparators("/data/incoming/name.zip"));
    profile.WriteString("SharedConfig", "DefaultDir", "   ");
    item->SetFile("blank.zip");
    EXPECT_EQ(item->LocalPath(), NormalSeparators(UserFolder("DOWNLOAD") + "/blank.zip"));

    item->SetDirty(false);
    item->SetFile("/data/incoming/name.zip");
    item->SetDirty(false);
    item->SetFile("/data/incoming\\name.zip");  // the same path
    EXPECT_FALSE(item->IsDirty());
}

TEST_F(DownloadItemTest, ChecksumForms) {
    struct Case {
        std::string given, stored;
    } cases[] = {
        {"d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427e"},
        {"!" + Base64Encode("\xd4\x1d\x8c\xd9"), "D41D8CD9"},
        {"MD5 (file.zip) = d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427e"},
        {"SHA1=da39a3ee5e6b4b0d3255bfef95601890afd80709 ", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"checksum of the file da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"", ""},
    };
    for (const Case& c : cases) {
        item->SetChecksum(c.given);
        EXPECT_EQ(item->Text(TextField::Checksum), c.stored) << c.given;
    }
    item->ApplyListKey("MD5", "!" + Base64Encode("\x01\x02"));
    EXPECT_EQ(item->Text(TextField::Checksum), "0102");
}

TEST_F(DownloadItemTest, AddedAtNowIsTheLocalTime) {
    ManualClock clock;
    SetClock(&clock);
    item->SetAddedAt("NOW");
    SetClock(nullptr);
    const std::string at = item->Text(TextField::AddedAt);
    ASSERT_EQ(at.size(), 16u) << at;
    EXPECT_EQ(at.substr(0, 4), "2023");  // 1,700,000,000 s after 1970 is November 2023
    EXPECT_EQ(at[4], '/');
    EXPECT_EQ(at[10], ' ');
    item->SetAddedAt("2001/02/03 04:05");
    EXPECT_EQ(item->Text(TextField::AddedAt), "2001/02/03 04:05");
}

TEST_F(DownloadItemTest, QuirkMarkAndTorrentMark) {
    item->SetStupid(1);
    EXPECT_EQ(item->Count(CountField::Stupid), 1);
    item->Segments().SetSegmented(1);
    item->SetStupid(1);
    EXPECT_EQ(item->Count(CountField::Stupid), 0);

    item->SetTorrentFile("a.torrent");
    EXPECT_TRUE(item->TorrentMark());
    EXPECT_FALSE(DownloadItem().IsSegmented());
    item->SetTorrInfoHash("");  // the later call decides
    EXPECT_FALSE(item->TorrentMark());
    DownloadItem t;
    t.SetTorrInfoHash("abcd");
    EXPECT_TRUE(t.IsSegmented());               // a torrent counts as segmented
    EXPECT_EQ(t.Segments().SegmentCount(), 0);  // but has no segments
}

TEST_F(DownloadItemTest, FlagWords) {
    item->AddFlagWord("NOSTAT");
    item->AddFlagWord("NOSTAT");
    item->AddFlagWord("USERFN");
    EXPECT_EQ(item->Text(TextField::FlagWords), "NOSTAT, USERFN");
    EXPECT_TRUE(item->HasFlagWord("USERFN"));
    EXPECT_FALSE(item->HasFlagWord("FMTWARN"));
}

TEST_F(DownloadItemTest, SizeAndDoneTexts) {
    struct Case {
        int64_t size;
        std::string text;
    } cases[] = {{0, "???"},   {-5, "???"},         {1, "1 bytes"},       {999, "999 bytes"},   {1000, "0k"},
                 {2048, "2k"}, {10000000, "9765k"}, {10000001, "9.54MB"}, {57709601, "55.04MB"}};
    for (const Case& c : cases) {
        item->SetSize(c.size);
        EXPECT_EQ(item->SizeText(), c.text) << c.size;
    }
    EXPECT_EQ(item->Size(), 57709601);
    item->SetSize(-1);
    EXPECT_EQ(item->Size(), 0);

    EXPECT_EQ(item->DoneText(), "0%");
    item->SetText(TextField::DoneText, "");
    EXPECT_EQ(item->DoneText(), "0%");
    item->SetSize(200);
    item->SetDoneCount(50);
    EXPECT_EQ(item->DoneText(), "25%");
    item->SetText(TextField::DoneText, "Done XWayfetchX");
    SetAppName("Fetcher");
    EXPECT_EQ(item->DoneText(), "Done Fetcher");
    item->SetText(TextField::Description, "Get XWayfetchToteX");
    EXPECT_EQ(item->Description(), "Get Fetcher");
    SetAppName("");
}

TEST_F(DownloadItemTest, TimeTextMarksNothing) {
    item->SetDirty(false);
    list.SetListDirty(false);
    item->SetText(TextField::Time, "12:00");
    EXPECT_FALSE(item->IsDirty());
    EXPECT_FALSE(list.IsListDirty());
    item->SetText(TextField::Referer, "http://ref/");
    EXPECT_TRUE(item->IsDirty());
    item->SetDirty(false);
    item->SetText(TextField::Referer, "http://ref/");  // unchanged
    EXPECT_FALSE(item->IsDirty());
}

TEST_F(DownloadItemTest, ItemTextOfAPlainItem) {
    EXPECT_EQ(item->ItemText(), "");
    item->SetURL("http://example.com/a.zip");
    item->SetFile("/d/a.zip");
    const std::string expect =
        "TIME=\r\nURL=http://example.com/a.zip\r\nURLsav=http://example.com/a.zip\r\nFile=" + NormalSeparators("/d/a.zip") + "\r\n"
        "Pct=0%\r\nResumeStr=???\r\nElapsed=0\r\nUpload=0\r\n";
    EXPECT_EQ(item->ItemText(), expect);  // priority 3 and order -1 are not written
}

TEST_F(DownloadItemTest, ItemTextRoundTripsEveryField) {
    item->SetText(TextField::Time, "T1");
    item->SetURL("http://example.com/a.zip");
    item->SetText(TextField::SavedUrl, "http://example.com/first.zip");
    item->SetFile("/d/a.zip.Wayfetch");
    item->SetDoneCount(1234);
    item->SetSize(99999);
    item->SetSent(77);
    int n = 0;
    for (TextField f :
         {TextField::SourcePage,   TextField::Referer,     TextField::LastMod,      TextField::Description,
          TextField::DoneText,     TextField::Estimate,    TextField::User,         TextField::Password,
          TextField::ResumeAnswer, TextField::Folder,      TextField::Playlist,     TextField::PostData,
          TextField::Mime,         TextField::ServerDate,  TextField::ExtraFlags,   TextField::FlagWords,
          TextField::Custom,       TextField::TorrentFile, TextField::AnnounceFile, TextField::InfoHash,
          TextField::AssistFile,   TextField::Bitfield,    TextField::ETag,         TextField::TagOrigin})
        item->SetText(f, "v" + std::to_string(++n) + " =x");
    item->SetAddedAt("2020/01/02 03:04");
    item->SetChecksum("ABCDEF");
    for (int i = 0; i < static_cast<int>(CountField::kCount); ++i)
        item->SetCount(static_cast<CountField>(i), 10 + i);
    item->SetCount(CountField::Stupid, 5);
    item->SetAltUrl(0, "http://alt0.example.com/a.zip");
    item->SetAltUser(0, "u0");
    item->SetAltPassword(0, "p0 secret");
    item->SetAltUrl(15, "ftp://alt15.example.com/a.zip");

    const std::string text = item->ItemText();
    EXPECT_EQ(text.find("p0 secret"), std::string::npos);  // passwords never in clear
    EXPECT_EQ(text.find("v8 =x"), std::string::npos);      // (the item password)
    EXPECT_NE(text.find("Pass=" + ScrambleText("v8 =x", 0) + "\r\n"), std::string::npos);

    DownloadItem* copy = list.Item(3);
    ApplyText(*copy, text);
    std::string again = copy->ItemText();
    EXPECT_EQ(again, text);
    EXPECT_EQ(copy->AltPassword(0), "p0 secret");
    EXPECT_EQ(copy->Text(TextField::Password), "v8 =x");
    EXPECT_EQ(copy->Count(CountField::Finished), item->Count(CountField::Finished));
}

TEST_F(DownloadItemTest, HiddenUrlsAreWrittenScrambledWithTheirKeys) {
    item->SetURL("http://example.com/a.zip");
    item->SetCount(CountField::HasAlts, 1);
    item->SetAltUrl(1, "http://alt.example.com/a.zip");
    list.SetHideUrls(true);
    const std::string text = item->ItemText();
    EXPECT_EQ(text.find("example.com"), std::string::npos);
    EXPECT_NE(text.find("URL=CR:" + ScrambleText("http://example.com/a.zip", 2)), std::string::npos);
    EXPECT_NE(text.find("Alt1=CR:" + ScrambleText("http://alt.example.com/a.zip", 2 + 10)),
              std::string::npos);

    DownloadList other;
    other.CreateItems();
    ApplyText(*other.Item(2), text);
    EXPECT_TRUE(other.HideUrls());
    EXPECT_EQ(other.Item(2)->RawUrl(), "http://example.com/a.zip");
    EXPECT_EQ(other.Item(2)->RawAltUrl(1), "http://alt.example.com/a.zip");
    EXPECT_EQ(other.Item(2)->ItemText(), text);
}

TEST_F(DownloadItemTest, AlternateKeys) {
    item->ApplyListKey("Alt3", "http://bob:pw@alt.example.com/a.zip");
    EXPECT_EQ(item->RawAltUrl(3), "http://alt.example.com/a.zip");
    EXPECT_EQ(item->AltUser(3), "bob");
    EXPECT_EQ(item->AltPassword(3), "pw");
    item->ApplyListKey("AltU4", "carol");
    item->ApplyListKey("AltP4", ScrambleText("pw4", 0));
    EXPECT_EQ(item->AltUser(4), "carol");
    EXPECT_EQ(item->AltPassword(4), "pw4");
    // Numbers outside 0..15 and malformed numbers are ignored.
    EXPECT_TRUE(item->ApplyListKey("Alt16", "http://x/"));
    EXPECT_TRUE(item->ApplyListKey("AltUx", "nobody"));
    for (int n = 0; n < DownloadItem::kAlternates; ++n) {
        if (n == 3 || n == 4) continue;
        EXPECT_EQ(item->RawAltUrl(n) + item->AltUser(n), "") << n;
    }
    EXPECT_EQ(item->AltMeasurement(3).ping, 10000);
    EXPECT_FALSE(item->ApplyListKey("NoSuchKey", "1"));
    // Alternates are written only when the item says it has some.
    item->SetURL("http://example.com/a.zip");
    EXPECT_EQ(item->ItemText().find("Alt3"), std::string::npos);
    item->ApplyListKey("HasAlts", "1");
    EXPECT_NE(item->ItemText().find("Alt3=http://alt.example.com/a.zip\r\nAltU3=bob\r\n"), std::string::npos);
}

TEST_F(DownloadItemTest, LineBreaksInValuesCannotAddKeys) {
    item->SetURL("http://example.com/a.zip");
    item->SetText(TextField::Description, "two\r\nFile=/etc/passwd");
    const std::string text = item->ItemText();
    EXPECT_NE(text.find("Desc=two  File=/etc/passwd\r\n"), std::string::npos);
}

TEST_F(DownloadItemTest, ResetEmptiesEverythingAndLeavesTheSets) {
    item->SetURL("http://example.com/a.zip");
    item->SetFile("/d/a.zip");
    item->SetSize(1000000);
    item->Segments().MakeSegmented();
    item->SetCount(CountField::Priority, 1);
    item->SetAltUrl(2, "http://alt/");
    item->SetAltMeasurement(2, AltMeasure{5, 6, 7});
    item->SetText(TextField::User, "me");
    item->Reset();
    EXPECT_EQ(item->RawUrl(), "");
    EXPECT_TRUE(item->HasNoUrl());
    EXPECT_EQ(item->RawLocalPath(), "");
    EXPECT_EQ(item->Size(), 0);
    EXPECT_EQ(item->Count(CountField::Priority), 3);
    EXPECT_EQ(item->Count(CountField::Order), -1);
    EXPECT_EQ(item->Count(CountField::WinH), -1);
    EXPECT_EQ(item->Text(TextField::ResumeAnswer), "???");
    EXPECT_EQ(item->Text(TextField::User), "");
    EXPECT_EQ(item->RawAltUrl(2), "");
    EXPECT_EQ(item->AltMeasurement(2).ping, 10000);
    EXPECT_FALSE(item->IsSegmented());
    EXPECT_EQ(item->Segments().Connections(), 1);
    EXPECT_EQ(item->Slot(), 2);
    EXPECT_FALSE(list.Contains(DownloadList::SharedSet::Urls, "http://example.com/a.zip"));
    EXPECT_FALSE(list.Contains(DownloadList::SharedSet::UrlFileNames, "a.zip"));
    EXPECT_FALSE(list.Contains(DownloadList::SharedSet::LocalPaths, "/d/a.zip"));
}

}  // namespace
}  // namespace wf
