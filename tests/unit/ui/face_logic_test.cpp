// The face's pure decisions: script literals, page choice, placeholders, links, sizes, origins.
#include <gtest/gtest.h>

#include "ui/face/face_bridge.h"
#include "ui/face/face_page.h"
#include "ui/face/face_script.h"

namespace wf {
namespace {

TEST(FaceScript, JsonStringKeepsEveryHostileTextALiteral) {
    const struct {
        // A std::string rather than a C string, because one case has a nul in the middle and gives
        // its length of 5 explicitly.
        std::string in;
        std::string out;
    } cases[] = {
        {"plain.bin", "\"plain.bin\""},
        {"\"');alert(1)//.bin", "\"\\\"\\u0027);alert(1)//.bin\""},
        {"a\\b", "\"a\\\\b\""},
        {"</script><b>&", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
        {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\xE2\x80\xA8sep\xE2\x80\xA9", "\"\\u2028sep\\u2029\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"bad\xC3", "\"bad\\ufffd\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a lone surrogate is no UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(FaceScript, ArgumentsAppearOnlyAsLiteralsInTheCall) {
    // The second argument is empty and must still appear as "" in the list, or later arguments
    // would move up a place.
    const std::string script = FaceCallScript("wftSetFileName", {"\"');alert(1)//.bin", ""});
    EXPECT_NE(script.find("(\"wftSetFileName\",[\"\\\"\\u0027);alert(1)//.bin\",\"\"])"), std::string::npos)
        << script;
    EXPECT_EQ(script.find("');alert"), std::string::npos);
    // The script puts values into the page as text. innerHTML would parse them as markup, so a
    // file name could add elements.
    EXPECT_NE(script.find("textContent"), std::string::npos);
    EXPECT_EQ(script.find("innerHTML"), std::string::npos);
}

TEST(FaceScript, ResultCarriesCalledTruthyAndText) {
    // An empty result, shorter than the two flags, counts as a function that was not called.
    EXPECT_FALSE(ParseFaceCallResult("").called);
    // The two leading digits are the called and truthy flags; all that follows is the text, spaces
    // included.
    const FaceCallResult r = ParseFaceCallResult("11My title");
    EXPECT_TRUE(r.called);
    EXPECT_TRUE(r.truthy);
    EXPECT_EQ(r.text, "My title");
    EXPECT_FALSE(ParseFaceCallResult("00").called);
}

TEST(FacePage, ChoiceForEachMoment) {
    FacePages pages{"http://s/start?%STATE%", "http://s/resume", "http://s/finish", false};
    // No resume or finish page, so those moments fall back to the start page or keep the page
    // already shown.
    FacePages noResume{"http://s/start", "", "", false};
    const struct {
        // nullopt means the face keeps its page. The next item reloads the start page only if it
        // has a "%", since a page without placeholders would come out the same. A resume by the
        // user changes page only for a file whose name begins with "wayfetch" in any case. Created
        // returns its page filled in with "starting", while NextItem returns the template
        // unfilled.
        FaceMoment moment;
        const FacePages* pages;
        bool fresh;
        const char* file;
        std::optional<std::string> page;
    } cases[] = {
        {FaceMoment::Created, &pages, true, "x.bin", "http://s/start?starting"},
        {FaceMoment::Created, &pages, false, "x.bin", "http://s/resume"},
        {FaceMoment::Created, &noResume, false, "x.bin", "http://s/start"},
        {FaceMoment::NextItem, &pages, false, "x.bin", "http://s/start?%STATE%"},  // it has a "%"
        {FaceMoment::NextItem, &noResume, false, "x.bin", std::nullopt},
        {FaceMoment::UserResumed, &pages, false, "WayFetchSetup.exe", "http://s/resume"},
        {FaceMoment::UserResumed, &pages, false, "setup.exe", std::nullopt},
        {FaceMoment::UserResumed, &noResume, false, "wayfetch.bin", std::nullopt},
        {FaceMoment::FileDone, &pages, false, "x.bin", "http://s/finish"},
        {FaceMoment::FileDone, &noResume, false, "x.bin", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseFacePage(c.moment, *c.pages, c.fresh, c.file), c.page) << static_cast<int>(c.moment);
    // This start page has no "%", so the flag alone causes the reload for the next item.
    FacePages refresh = noResume;
    refresh.refreshNewFile = true;
    EXPECT_EQ(ChooseFacePage(FaceMoment::NextItem, refresh, false, "x"), "http://s/start");
}

TEST(FacePage, PlaceholdersFilledAndEncodedInAUrl) {
    FaceTemplateValues v;
    v.bgColor = "d4d0c8";
    // Counted from zero, so %CURFILENUM% becomes 2.
    v.itemIndex = 1;
    v.totalFiles = 0;  // counts as 1
    // Every one of these characters would change a URL if left raw: "&" would begin a new
    // parameter, "#" would cut off the rest, and "/../" would read as a path.
    v.fileName = "a b&c=d#e/../f?.bin";
    // Larger than 32 bits can hold, so a narrower size anywhere on the way would show here.
    v.fileSize = 5000000000;
    v.finished = true;
    // The "+" and "/" must be encoded, since many servers read a raw "+" in a query as a space.
    v.uniqueId = "AbC+1/2x";
    // %CURFILENUM% stands in the template twice, and both places must be filled, not just the
    // first.
    EXPECT_EQ(FillFaceTemplate("http://h/p?c=%BGCOLOR%&n=%CURFILENUM%/%MAXFILENUM%&f=%FILENAME%&s=%FILESIZE%"
                               "&st=%STATE%&u=%UNIQUEID%&again=%CURFILENUM%",
                               v),
              "http://h/p?c=d4d0c8&n=2/1&f=a%20b%26c%3Dd%23e%2F..%2Ff%3F.bin&s=5000000000&st=finished"
              "&u=AbC%2B1%2F2x&again=2");
    // A local page keeps the name as it is.
    EXPECT_EQ(FillFaceTemplate("/faces/%FILENAME%.htm", v), "/faces/a b&c=d#e/../f?.bin.htm");
    // An unfinished file gives "downloading" here; "starting" belongs to the page chosen at
    // creation.
    v.finished = false;
    EXPECT_EQ(FillFaceTemplate("res:%STATE%", v), "res:downloading");
}

TEST(FacePage, SourceKinds) {
    EXPECT_EQ(ClassifyFacePage("").kind, FaceSource::Kind::None);
    EXPECT_EQ(ClassifyFacePage("RES:12").resource, 12);
    EXPECT_EQ(ClassifyFacePage("res:12").kind, FaceSource::Kind::Resource);
    // A "res:" address without a number names no page at all; it is not taken for a local file
    // called "res:x".
    EXPECT_EQ(ClassifyFacePage("res:x").kind, FaceSource::Kind::None);
    EXPECT_EQ(ClassifyFacePage("http://h/p").kind, FaceSource::Kind::Url);
    // A local page's address: a drive's path keeps its colon and takes "/" for "\\" (file:///C:/...).
    const struct {
        const char* page;
        const char* url;
    } kLocal[] = {
        {"/my faces/p#1.htm", "file:///my%20faces/p%231.htm"},
        {"/a\\b.htm", "file:///a%5Cb.htm"},
        {"C:\\my faces\\p.htm", "file:///C:/my%20faces/p.htm"},
        {"d:/faces/p:1.htm", "file:///d:/faces/p%3A1.htm"},
    };
    for (const auto& c : kLocal) {
        const FaceSource local = ClassifyFacePage(c.page);
        EXPECT_EQ(local.kind, FaceSource::Kind::LocalFile) << c.page;
        // The path stays exactly as given, for opening the file; only the address is encoded.
        EXPECT_EQ(local.path, c.page);
        EXPECT_EQ(local.url, c.url);
    }
}

TEST(FacePage, Origins) {
    // Origins are compared as text, so equal ones must come out identical: the host is
    // lower-cased, the default port (80 for http, 443 for https) is dropped, and a user name and
    // password are left out. Other ports and the brackets of an IPv6 address stay. An address with
    // no host or no usable scheme gives an empty string.
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"http://Example.COM/a/b?c", "http://example.com"},
        {"http://example.com:80/", "http://example.com"},
        {"http://127.0.0.1:8080/face.htm", "http://127.0.0.1:8080"},
        {"https://u:p@h.example:443#x", "https://h.example"},
        {"http://[::1]:81/x", "http://[::1]:81"},
        {"file:///tmp/x.htm", "file://"},
        {"about:blank", ""},
        {"/local/path", ""},
        {"http:///nohost", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlOrigin(c.url), c.origin) << c.url;
}

TEST(FaceBridge, ButtonLinks) {
    // Pause, resume, control and run share command 2081. The whole link must match, in any case:
    // an extra character, a trailing space or a different start gives nullopt.
    const struct {
        const char* url;
        std::optional<int> command;
    } cases[] = {
        {"button:pause", 2081},
        {"BUTTON:PAUSE", 2081},
        {"button:resume", 2081},
        {"button:control", 2081},
        {"button:run", 2081},
        {"button:cancel", 2082},
        {"button:options", 2083},
        {"button:later", 2080},
        {"button:proxy", 2078},
        {"button:runwhendone", 2077},
        {"button:about", 2070},
        {"button:pause2", std::nullopt},
        {"button:pause ", std::nullopt},
        {"http://h/button:pause", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ButtonCommand(c.url), c.command) << c.url;
    // The shared command runs the file once it is finished, so pause and control then need a
    // click. Run and runwhendone need one from the beginning. Cancel and later need none even
    // then.
    const struct {
        const char* url;
        bool finished;
        bool needs;
    } gestures[] = {
        {"button:pause", false, false}, {"button:pause", true, true},        {"BUTTON:RUN", false, true},
        {"button:control", true, true}, {"button:runwhendone", false, true}, {"button:cancel", true, false},
        {"button:later", true, false},
    };
    for (const auto& g : gestures)
        EXPECT_EQ(LinkNeedsGesture(g.url, *ButtonCommand(g.url), g.finished), g.needs) << g.url << g.finished;
}

TEST(FaceBridge, ExternalNamesAnyCase) {
    EXPECT_EQ(ExternalNameOf("WFTISWAYFETCHTOTE"), ExternalName::IsWayfetchTote);
    EXPECT_EQ(ExternalNameOf("wftsetwindowsize"), ExternalName::SetWindowSize);
    EXPECT_EQ(ExternalNameOf("wftSetSpeedLimit"), ExternalName::SetSpeedLimit);
    EXPECT_EQ(ExternalNameOf("wftRun"), ExternalName::Unknown);
}

TEST(FaceBridge, SizeAskedForIsClampedOrIgnored) {
    // Wider than the 1024 of the controller tests, and the limit that the last case runs into on
    // both sides.
    const FaceArea work{1280, 800};
    const struct {
        // A side of 50 or less makes the whole request ignored. From 51 a small size is raised to
        // the minimum, and a size that is too large is cut to the work area less the window frame.
        int w, h;
        std::optional<std::pair<int, int>> applied;
    } cases[] = {
        {40, 300, std::nullopt},
        {300, 50, std::nullopt},
        {51, 51, std::pair{kFaceMinWidth, kFaceMinHeight}},
        {640, 480, std::pair{640, 480}},
        {100000, 100000, std::pair{1280 - kFaceFrameWidth, 800 - kFaceFrameHeight}},
    };
    for (const auto& c : cases) {
        const std::optional<FaceArea> got = FaceSizeToApply(c.w, c.h, work);
        ASSERT_EQ(got.has_value(), c.applied.has_value()) << c.w << "x" << c.h;
        // The assertion above has made sure that both are present or both absent, so the expected
        // pair can be read here.
        if (got) {
            EXPECT_EQ(std::pair(got->width, got->height), *c.applied) << c.w << "x" << c.h;
        }
    }
}

TEST(FaceBridge, TitleCappedAtACharacter) {
    // The line break and the DEL character are removed, not replaced by a space.
    EXPECT_EQ(CapFaceTitle("50% a\nb\x7F"), "50% ab");
    std::string longTitle(kMaxFaceTitle - 1, 'x');
    // The first of these two-byte characters starts on the last free byte. Cutting by bytes would
    // leave half of it, so the title ends one byte short of the limit.
    longTitle += "\xC3\xA9\xC3\xA9";
    const std::string capped = CapFaceTitle(longTitle);
    EXPECT_EQ(capped, std::string(kMaxFaceTitle - 1, 'x'));
}

TEST(FaceBridge, OnlyTheTopFrameAtTheFacesOrigin) {
    const std::string origin = "http://127.0.0.1:8080";
    EXPECT_TRUE(BridgeAllowed({true, "http://127.0.0.1:8080/face.htm"}, origin));
    EXPECT_FALSE(BridgeAllowed({false, "http://127.0.0.1:8080/frame.htm"}, origin));
    EXPECT_FALSE(BridgeAllowed({true, "http://127.0.0.1:8081/other.htm"}, origin));
    // The host is compared as written, never resolved, so localhost is not 127.0.0.1.
    EXPECT_FALSE(BridgeAllowed({true, "http://localhost:8080/face.htm"}, origin));
    EXPECT_FALSE(BridgeAllowed({true, "about:blank"}, origin));
    // Without an origin of its own the face accepts nobody; otherwise a page with an empty origin
    // would match it.
    EXPECT_FALSE(BridgeAllowed({true, "http://x/"}, ""));
    EXPECT_TRUE(BridgeAllowed({true, "file:///state/p.htm"}, "file://"));
}

TEST(FaceBridge, NavigationStaysAtTheOriginOrGoesToTheBrowser) {
    const std::string origin = "http://127.0.0.1:8080";
    EXPECT_EQ(JudgeFaceNavigation("http://127.0.0.1:8080/next.htm", origin), FaceNavigation::Load);
    EXPECT_EQ(JudgeFaceNavigation("http://127.0.0.1:9/evil.htm", origin), FaceNavigation::OpenBrowser);
    EXPECT_EQ(JudgeFaceNavigation("https://example.com/", origin), FaceNavigation::OpenBrowser);
    // With a web page as the face, a local file is refused outright, not passed to the browser.
    EXPECT_EQ(JudgeFaceNavigation("file:///etc/passwd", origin), FaceNavigation::Refuse);
    EXPECT_EQ(JudgeFaceNavigation("data:text/html,x", origin), FaceNavigation::Refuse);
    // A blank page may load in the face, although the bridge accepts no calls from it.
    EXPECT_EQ(JudgeFaceNavigation("about:blank", origin), FaceNavigation::Load);
}

}  // namespace
}  // namespace wf
