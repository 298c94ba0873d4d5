/*
 * Checks how an IniStore reads, changes and saves INI and XML text, mostly through tables of small
 * inputs with the value expected back. Texts go in through LoadText or through a file in the
 * fixture's own folder, and results come out through the getters, SaveText or the bytes on disk.
 * Save tests rely on the dirty flag: loading leaves it clear, a change sets it, and a completed
 * Save clears it. Further tests cover a held lock, failed writes, two threads and two processes on
 * one store. The last groups need no fixture, as they work on text in memory: load time against
 * size, and XML escapes that must survive a save and a load.
 */
#include "app/ini_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/safe_lock.h"
#include "support/temp_home.h"

namespace wf {
namespace {

// Built at run time, like the program does, so no binary carries them in reading order.
std::string Rev(std::string_view s) {
    return std::string(s.rbegin(), s.rend());
}
// Turned round, this is the 22-character XML 1.0 declaration with a blank before its closing mark.
// Saved XML is compared with it byte for byte, so a change in the writer's declaration must be
// made here too.
const std::string kDecl = Rev(">? \"0.1\"=noisrev lmx?<");  // the declaration the store writes
const std::string kDeclOpen = Rev("lmx?<");
const std::string kCommentOpen = Rev("--!<");

class IniStoreTest : public ::testing::Test {
  protected:
    std::string PathOf(const std::string& name) const { return m_home.Root() + "/" + name; }
    // Replaces any earlier file of that name, which lets loops reuse one name. The stream is a
    // temporary that closes at the end of its statement, so the bytes are on disk before the path
    // is returned.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A file that cannot be opened reads as an empty string, just like an empty one, so a
    // comparison with non-empty text also proves that the file is there.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Loads the text both from memory and from a file, so both readers see every case.
    template <typename Check>
    void LoadBothWays(const std::string& text, Check check) {
        {
            // The trace names the reader in use, since the same check runs twice and a failure
            // inside it would otherwise not tell which pass it came from.
            SCOPED_TRACE("LoadText");
            IniStore s;
            s.LoadText(text);
            check(s);
        }
        {
            SCOPED_TRACE("Load");
            // A second, fresh store, so nothing left from the text load can make the file load
            // pass.
            IniStore s;
            // If loading fails, the assertion leaves only this helper: the check is skipped, but
            // the calling test goes on with its next case.
            ASSERT_TRUE(s.Load(Write("both.ini", text)));
            check(s);
        }
    }

    test::TempHome m_home;  // also keeps the lock files private to the test
};

// Passed as the default to GetString, so an absent key can be told from a key whose value is
// empty. No input text may use it as a value.
constexpr const char* kMissing = "<missing>";

// ---- INI reading ----

TEST_F(IniStoreTest, IniLinesTable) {
    // Texts of 10 bytes or less load as empty, so short rows carry a spare X=1 line or a longer
    // name. The empty value row uses Sec because with S it would be 9 bytes and its key would be
    // missing for the wrong reason; with Sec it is 11. A section name is the line without its
    // first and last character, whatever the last one is, which is why an unclosed Tote becomes
    // Tot.
    struct Case {
        const char* what;
        std::string text;
        const char* section;
        const char* key;
        const char* expected;  // kMissing when the key must not exist
    } cases[] = {
        {"plain", "[Tote]\r\nName=Hello\r\n", "Tote", "Name", "Hello"},
        {"section case", "[Tote]\r\nName=Hello\r\n", "tOTE", "Name", "Hello"},
        {"key case", "[Tote]\r\nAccelerate=1\r\n", "Tote", "aCCELERATE", "1"},
        {"keys of any case are one key", "[Tote]\r\nKEY=1\r\nkey=2\r\n", "Tote", "Key", "2"},
        {"sections of any case are one", "[Tote]\r\nA=1\r\n[TOTE]\r\nB=2\r\n", "tote", "A", "1"},
        {"blank before = stays in key", "[S]\r\nKey = v\r\n", "S", "Key ", " v"},
        {"no key without the blank", "[S]\r\nKey = v\r\n", "S", "Key", kMissing},
        {"line trimmed", "  \t[S]  \r\n\t  K=v  \t\r\n", "S", "K", "v"},
        {"value keeps later =", "[S]\r\nK=a=b\r\n", "S", "K", "a=b"},
        {"empty value", "[Sec]\r\nK=\r\n", "Sec", "K", ""},
        {"before first section", "K=v\r\n[S]\r\nX=1\r\n", "S", "K", kMissing},
        {"leading = ignored", "[S]\r\n=v\r\nX=1\r\n", "S", "", kMissing},
        {"no = ignored", "[S]\r\njust words\r\nX=1\r\n", "S", "just words", kMissing},
        {"LF only", "[S]\nK=v\nX=1\n", "S", "K", "v"},
        {"CR only", "[S]\rK=v\rX=1\r", "S", "K", "v"},
        {"name is line minus ends", "[Tote\r\nK=v\r\nX=1\r\n", "Tot", "K", "v"},
        {"blank lines", "\r\n\r\n[S]\r\n\r\n\r\nK=v\r\n\r\n", "S", "K", "v"},
        {"later section", "[A]\r\nK=1\r\n[B]\r\nK=2\r\n", "B", "K", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadBothWays(c.text, [&](IniStore& s) {
            EXPECT_FALSE(s.IsXml());
            // Filling the store by loading must not count as a change, or merely reading a file
            // would cause it to be rewritten.
            EXPECT_FALSE(s.IsDirty());
            EXPECT_EQ(s.GetString(c.section, c.key, kMissing), c.expected);
        });
    }
}

// Order is by text and not by number: CS100 comes before CS2 because 1 sorts before 2, and cs10
// comes before CS100 because it is the shorter of two names that agree up to there.
TEST_F(IniStoreTest, SectionsAndKeysAreKeptSortedIgnoringCase) {
    IniStore s;
    s.LoadText("[b]\r\nCS2=x\r\nCS100=x\r\ncs10=x\r\nCS1=x\r\nCS0=x\r\n[A]\r\nk=v\r\n[C]\r\nk=v\r\n");
    ASSERT_EQ(s.SectionCount(), 3u);
    EXPECT_EQ(s.Section(0)->name, "A");
    EXPECT_EQ(s.Section(1)->name, "b");
    EXPECT_EQ(s.Section(2)->name, "C");
    const CIniData* b = s.FindSection("B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->keys, (std::vector<std::string>{"CS0", "CS1", "cs10", "CS100", "CS2"}));
    // Keys and values are parallel lists: the value of keys[i] is values[i], so both must grow and
    // shrink together.
    EXPECT_EQ(b->keys.size(), b->values.size());
    EXPECT_EQ(s.FindSection("nope"), nullptr);
}

// A file of 10 bytes or less is empty; otherwise reading stops once 5 bytes or fewer remain after
// the last line break, so a short unterminated last line is not read.
TEST_F(IniStoreTest, StoppingRuleTable) {
    // The rows sit on both sides of each limit. The first text is 5 + 5 = 10 bytes and the second
    // 11. In the next two the section line takes 10 bytes, leaving an unterminated tail of 5 or 6.
    // The last row also has 5 bytes after the section line, but they end in a line break, so they
    // count as a line.
    struct Case {
        const char* what;
        std::string text;
        const char* key;
        const char* expected;
    } cases[] = {
        {"10 bytes is empty", "[a]\r\nb=c\r\n", "b", kMissing},
        {"11 bytes is read", "[a]\r\nb=cd\r\n", "b", "cd"},
        {"unterminated tail of 5 bytes is dropped", "[abcdef]\r\nb=123", "b", kMissing},
        {"unterminated tail of 6 bytes is read", "[abcdef]\r\nb=1234", "b", "1234"},
        {"terminated short last line is read", "[abcdef]\r\nb=1\r\n", "b", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadBothWays(c.text, [&](IniStore& s) {
            // Takes the section name out of the text itself: in the longer rows the closing
            // bracket is at index 7, so 6 characters from index 1 give abcdef.
            std::string section = c.text.substr(1, c.text.find(']') - 1);
            EXPECT_EQ(s.GetString(section, c.key, kMissing), c.expected);
        });
    }
}

// An absent file counts as a successful load of nothing, so a first run needs no special case;
// only an empty path is refused. The tiny file is 8 bytes, under the 10-byte limit.
TEST_F(IniStoreTest, MissingEmptyAndTinyFilesLoadEmptyAndSucceed) {
    IniStore s;
    EXPECT_TRUE(s.Load(PathOf("absent.ini")));
    EXPECT_EQ(s.SectionCount(), 0u);
    EXPECT_TRUE(s.IsLoaded());
    EXPECT_TRUE(s.Load(Write("empty.ini", "")));
    EXPECT_EQ(s.SectionCount(), 0u);
    EXPECT_TRUE(s.Load(Write("tiny.ini", "[a]\r\nb=c")));
    EXPECT_EQ(s.SectionCount(), 0u);
    EXPECT_FALSE(s.Load(""));
}

TEST_F(IniStoreTest, LoadReplacesEarlierContent) {
    IniStore s;
    s.LoadText("[A]\r\nKey=1\r\n");
    EXPECT_EQ(s.GetString("A", "Key", ""), "1");  // also fills the section cache
    // The store is reused on purpose: section A was the last one looked up, so a cache that
    // outlived the load would still answer for it.
    s.Load(Write("b.ini", "[B]\r\nKey=2\r\n"));
    EXPECT_EQ(s.GetString("A", "Key", kMissing), kMissing);
    EXPECT_EQ(s.GetString("B", "Key", ""), "2");
}

// ---- Reading windows ----

// A line that crosses the end of the first 16,000-byte window, at every offset of its bytes (the
// CR LF pair split included), must still be read whole, and so must the lines around it.
TEST_F(IniStoreTest, LineCrossingTheWindowAtEverySplit) {
    const std::string head = "[Sec]\r\n";
    const std::string probe = "Probe=value-across\r\n";
    // The probe line is 20 bytes, so the 21 splits run from wholly after the window's end to
    // wholly before it. At split 19 the CR is the last byte of the window and the LF the first of
    // the next.
    for (size_t split = 0; split <= probe.size(); ++split) {
        SCOPED_TRACE("split " + std::to_string(split));
        // pad line: "Pad=" + x's + CR LF, sized so that the probe starts `split` bytes before 16,000.
        size_t padLen = IniStore::kWindow - split - head.size() - 6;
        std::string text = head + "Pad=" + std::string(padLen, 'x') + "\r\n" + probe + "After=1\r\n";
        // Guards the sizing above. For split 0 the pad is 16,000 - 7 - 6 = 15,987 characters,
        // where 6 is the length of "Pad=" and CR LF, and the probe starts at exactly 16,000.
        ASSERT_EQ(text.find(probe), IniStore::kWindow - split);
        LoadBothWays(text, [&](IniStore& s) {
            EXPECT_EQ(s.GetString("Sec", "Probe", kMissing), "value-across");
            EXPECT_EQ(s.GetString("Sec", "After", kMissing), "1");
            EXPECT_EQ(s.GetString("Sec", "Pad", "").size(), padLen);
            // Exactly three keys: a line cut at the window's end could leave a piece behind as an
            // extra key even when the values looked up are right.
            EXPECT_EQ(s.FindSection("Sec")->keys.size(), 3u);
        });
    }
}

TEST_F(IniStoreTest, ManyWindowsOfKeys) {
    std::string text;
    for (int sec = 0; sec < 60; ++sec) {
        char name[16];
        snprintf(name, sizeof name, "[%04i]\r\n", sec);
        text += name;
        // Value length and letter both depend on k, so a value attached to the wrong key shows up.
        // Key 40, for example, gets 40 % 37 + 1 = 4 letters, each 'a' + 14, which is oooo.
        for (int k = 0; k < 60; ++k)
            text += "CS" + std::to_string(k) + "=" + std::string(k % 37 + 1, 'a' + k % 26) + "\r\n";
    }
    // Each section takes 1,397 bytes, so the text is 83,820 bytes against the 80,000 asked for.
    // The margin is small: fewer keys or shorter values would fail here before the reader is
    // tested.
    ASSERT_GT(text.size(), 5 * IniStore::kWindow);
    LoadBothWays(text, [&](IniStore& s) {
        ASSERT_EQ(s.SectionCount(), 60u);
        for (size_t i = 0; i < s.SectionCount(); ++i) {
            const CIniData* d = s.Section(i);
            ASSERT_EQ(d->keys.size(), 60u) << d->name;
            for (int k = 0; k < 60; ++k)
                ASSERT_EQ(*d->Value("cs" + std::to_string(k)), std::string(k % 37 + 1, 'a' + k % 26));
        }
    });
}

// A line longer than a window is kept whole: its tail is not read as a line of its own (which would
// make the "=" inside it a key line).
TEST_F(IniStoreTest, LineLongerThanAWindowStaysWhole) {
    // The lead moves the start of the long line relative to the window's end. With the last two
    // sizes the Lead line is itself longer than a window, so two such lines follow each other.
    for (size_t lead : {size_t(0), size_t(100), IniStore::kWindow - 3, IniStore::kWindow + 7}) {
        SCOPED_TRACE("lead " + std::to_string(lead));
        // 35,006 bytes, more than two windows, with the equals sign in the second one, where a
        // reader that gave up on the line would find it.
        std::string longValue = std::string(20000, 'v') + "Fake=1" + std::string(15000, 'w');
        std::string text = "[S]\r\n";
        if (lead) text += "Lead=" + std::string(lead, 'l') + "\r\n";
        text += "Long=" + longValue + "\r\nAfter=2\r\n";
        LoadBothWays(text, [&](IniStore& s) {
            EXPECT_EQ(s.GetString("S", "Long", ""), longValue);
            EXPECT_EQ(s.GetString("S", "After", kMissing), "2");
            // The count is what exposes a broken tail, as the key made from it would have a name
            // no lookup here asks for.
            EXPECT_EQ(s.FindSection("S")->keys.size(), lead ? 3u : 2u);
        });
    }
}

// ---- XML ----

TEST_F(IniStoreTest, DeclarationInAnyCaseSelectsXml) {
    for (std::string decl : {kDeclOpen, std::string("<?XML"), std::string("<?XmL")}) {
        SCOPED_TRACE(decl);
        // The rest is INI text; as XML it is only a nameless value.
        std::string text = decl + " version=\"1.0\" ?>\r\n[Tote]\r\nName=x\r\n";
        LoadBothWays(text, [&](IniStore& s) {
            EXPECT_TRUE(s.IsXml());
            // Missing because the bracketed line is not a section to the XML reader, which shows
            // that the declaration alone picks the reader and the rest of the text does not sway
            // it.
            EXPECT_EQ(s.GetString("Tote", "Name", kMissing), kMissing);
        });
    }
    IniStore s;
    s.LoadText(" " + kDeclOpen + "?>\r\n[Tote]\r\nName=x\r\n");  // not at the very start: INI
    EXPECT_FALSE(s.IsXml());
    EXPECT_EQ(s.GetString("Tote", "Name", ""), "x");
}

TEST_F(IniStoreTest, XmlReadingTable) {
    // A path of nested elements becomes a section name joined with dashes, and the innermost
    // element is the key. An attribute called value is the element's own value; other attributes
    // become keys of the section around the element, so Item's desc is found in Tote, and an
    // attribute on a top-level element lands in the section with the empty name. Repeated keys are
    // numbered from the second on: K, K1, K2. The comment row ends its comment with a plain
    // closing bracket, and the element after it must still be read.
    struct Case {
        const char* what;
        std::string body;  // after the declaration
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"element text", "<Tote>\r\n  <Name>My Download</Name>\r\n</Tote>\r\n", "Tote", "Name",
         "My Download"},
        {"case-insensitive closing", "<Tote><Name>x</NAME><Size>5</size></TOTE>", "tote", "size", "5"},
        {"text trimmed", "<Tote><Name>  \r\n  padded  \r\n</Name></Tote>", "Tote", "Name", "padded"},
        {"line breaks removed", "<Tote><Name>a\r\nb\nc</Name></Tote>", "Tote", "Name", "abc"},
        {"nested path", "<A><B><C>deep</C></B></A>", "A-B", "C", "deep"},
        {"value attribute", "<Tote><Name value=\"attr\"/></Tote>", "Tote", "Name", "attr"},
        {"value attribute any case", "<Tote><Name VALUE=\"attr\" /></Tote>", "Tote", "Name", "attr"},
        {"other attribute", "<Tote><Item size=\"12\" desc='two words'/></Tote>", "Tote", "desc", "two words"},
        {"attribute on a section tag", "<Tote kind=\"k\"><A>1</A></Tote>", "", "kind", "k"},
        {"unquoted attribute", "<Tote><Item size=12/></Tote>", "Tote", "size", "12"},
        {"attribute and content", "<Tote><Item a=\"1\">text</Item></Tote>", "Tote", "Item", "text"},
        {"duplicate tags numbered", "<T><K>a</K><K>b</K><K>c</K></T>", "T", "K1", "b"},
        {"third duplicate", "<T><K>a</K><K>b</K><K>c</K></T>", "T", "K2", "c"},
        {"comment skipped", "<T>" + kCommentOpen + " note ><K>v</K></T>", "T", "K", "v"},
        {"blanks between elements give no value", "<T>\r\n\t<K>v</K>\r\n</T>", "", "T", kMissing},
        {"text before first element", "stray<T><K>v</K></T>", "", "", "stray"},
        {"two sections", "<A><K>1</K></A>\r\n<B><K>2</K></B>", "B", "K", "2"},
        {"unclosed at end", "<T><K>v", "T", "K", "v"},
        {"empty element", "<T><K></K><L>1</L></T>", "T", "K", kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadBothWays(kDecl + "\r\n" + c.body, [&](IniStore& s) {
            EXPECT_TRUE(s.IsXml());
            EXPECT_EQ(s.GetString(c.section, c.key, kMissing), c.expected);
        });
    }
}

TEST_F(IniStoreTest, LoadXmlReadsXmlWithoutADeclaration) {
    IniStore s;
    // The same kind of text given to Load would be taken for INI, as it has no declaration;
    // LoadXml settles the format by itself.
    ASSERT_TRUE(s.LoadXml(Write("x.xml", "<Tote><Name>n</Name></Tote>")));
    EXPECT_TRUE(s.IsXml());
    EXPECT_EQ(s.GetString("Tote", "Name", ""), "n");
    EXPECT_FALSE(s.LoadXml(""));
}

// XML is read in windows too, refilled while less than 1000 bytes are left: tags and values that
// cross a window's end, at every offset, and values longer than the refill margin stay whole.
TEST_F(IniStoreTest, XmlAcrossWindows) {
    const std::string probe = "<Probe>across</Probe>";
    // The probe is 21 bytes, so the splits cut it inside the opening tag, the text and the closing
    // tag in turn, and also just before and just after it.
    for (size_t split = 0; split <= probe.size(); ++split) {
        SCOPED_TRACE("split " + std::to_string(split));
        std::string head = kDecl + "\r\n<S>\r\n<Pad>";
        std::string padTail = "</Pad>\r\n";
        // Sized so that head, pad and its closing tag end `split` bytes before the window does.
        // The head is 34 bytes and the tail 8, so split 0 gives 15,958 characters of padding.
        size_t padLen = IniStore::kWindow - split - head.size() - padTail.size();
        std::string text =
            head + std::string(padLen, 'p') + padTail + probe + "\r\n<After>1</After>\r\n</S>\r\n";
        ASSERT_EQ(text.find(probe), IniStore::kWindow - split);
        LoadBothWays(text, [&](IniStore& s) {
            EXPECT_EQ(s.GetString("S", "Probe", kMissing), "across");
            EXPECT_EQ(s.GetString("S", "After", kMissing), "1");
            EXPECT_EQ(s.GetString("S", "Pad", "").size(), padLen);
        });
    }
    // Longer than three windows, so the value cannot be complete after a single refill. Next is
    // checked as well, to show that reading resumes at the right place after it.
    std::string big(50000, 'b');
    IniStore s;
    s.LoadText(kDecl + "\r\n<S><Big>" + big + "</Big><Next>n</Next></S>");
    EXPECT_EQ(s.GetString("S", "Big", ""), big);
    EXPECT_EQ(s.GetString("S", "Next", ""), "n");
}

TEST_F(IniStoreTest, DeeplyNestedXmlDoesNotExhaustTheStack) {
    std::string text = kDecl;
    // None of the elements is ever closed, so the depth reaches 200,000. A reader that called
    // itself for each level would need that many stack frames; the test asks only that loading
    // returns with the store marked as XML.
    for (int i = 0; i < 200000; ++i) text += "<a>";
    IniStore s;
    s.LoadText(text + "v");
    EXPECT_TRUE(s.IsXml());
}

// ---- Writing ----

TEST_F(IniStoreTest, IniRoundTrip) {
    std::string path =
        Write("r.ini", "[Tote]\r\nName=My App\r\nTotalSize=1,024\r\n\r\n[0000]\r\nURL=http://h/f\r\n\r\n");
    {
        IniStore s;
        s.Load(path);
        s.SetString("Tote", "Added", "new");
        // Too big for 32 bits, so a number cut short on the way to the file or back would be seen.
        s.SetInt64("Stats", "TotalDone", 5000000000LL);
        EXPECT_TRUE(s.IsDirty());
        EXPECT_TRUE(s.Save());
        EXPECT_FALSE(s.IsDirty());
    }
    // The whole file is compared, which fixes the sorted order of sections and keys, the CR LF
    // line ends and the blank line after each section. 1,024 keeps its comma because values are
    // stored as text; only GetInt reads past it.
    EXPECT_EQ(Read(path),
              "[0000]\r\nURL=http://h/f\r\n\r\n"
              "[Stats]\r\nTotalDone=5000000000\r\n\r\n"
              "[Tote]\r\nAdded=new\r\nName=My App\r\nTotalSize=1,024\r\n\r\n");
    IniStore again;
    again.Load(path);
    EXPECT_EQ(again.GetInt64("stats", "totaldone", 0), 5000000000LL);
    EXPECT_EQ(again.GetInt("Tote", "TotalSize", 0), 1024);
    EXPECT_EQ(again.SaveText(), Read(path));
}

TEST_F(IniStoreTest, XmlRoundTrip) {
    std::string path =
        Write("r.xml", kDecl +
                           "\r\n<Branded>\r\n  <AppName value=\"Tool\"/>\r\n</Branded>\r\n"
                           "<Tote><Name>Big File</Name><Empty></Empty><K>1</K><K>2</K></Tote>\r\n");
    {
        IniStore s;
        s.Load(path);
        ASSERT_TRUE(s.IsXml());
        // Loading leaves the store clean and Save would then write nothing, so it is marked by
        // hand to get an unchanged store written.
        s.SetDirty();
        EXPECT_TRUE(s.Save());
    }
    // The saved form is simpler than the input: the value attribute becomes element text, the
    // empty element is gone, and the second K is written under its numbered name K1. Because that
    // name is now unique, loading and saving again gives the same text.
    std::string expected = kDecl +
                           "\r\n<Branded>\r\n<AppName>Tool</AppName>\r\n</Branded>\r\n"
                           "<Tote>\r\n<K>1</K>\r\n<K1>2</K1>\r\n<Name>Big File</Name>\r\n</Tote>\r\n";
    EXPECT_EQ(Read(path), expected);
    IniStore again;
    again.Load(path);
    EXPECT_TRUE(again.IsXml());
    EXPECT_EQ(again.GetString("Branded", "AppName", ""), "Tool");
    EXPECT_EQ(again.GetString("Tote", "K1", ""), "2");
    EXPECT_EQ(again.SaveText(), expected);  // stable from here on
}

TEST_F(IniStoreTest, TempSectionIsReadableButNeverWritten) {
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "ini");
        IniStore s;
        s.LoadText(xml ? kDecl + "\r\n<A><Kept>v</Kept></A>" : "[A]\r\nKept=v\r\n");
        // The name of this section is matched without regard to case like any other, so both
        // spellings reach the same section and neither may show up in the saved text.
        s.SetString("--TEMP--", "Scratch", "x");
        s.SetString("--temp--", "More", "y");
        EXPECT_EQ(s.GetString("--TEMP--", "Scratch", ""), "x");
        EXPECT_EQ(s.GetString("--Temp--", "More", ""), "y");
        std::string text = s.SaveText();
        EXPECT_EQ(text.find("TEMP"), std::string::npos) << text;
        EXPECT_EQ(text.find("temp"), std::string::npos) << text;
        EXPECT_NE(text.find("Kept"), std::string::npos);
    }
}

TEST_F(IniStoreTest, EmptyValuesAreDroppedUnlessKeepEmpty) {
    IniStore ini;
    ini.LoadText("[A]\r\nK=\r\nL=\r\n[B]\r\nM=\r\n");
    // The sections keep their heading lines even when all their keys are left out.
    EXPECT_EQ(ini.SaveText(), "[A]\r\n\r\n[B]\r\n\r\n");
    // Affects writing only: the same store now saves the keys it left out before, so empty values
    // are held in memory either way. The XML half checks the same with an empty value attribute,
    // which does create a key, unlike an element without content.
    ini.SetKeepEmpty();
    EXPECT_EQ(ini.SaveText(), "[A]\r\nK=\r\nL=\r\n\r\n[B]\r\nM=\r\n\r\n");

    IniStore xml;
    xml.LoadText(kDecl + "\r\n<A><K value=\"\"/></A>");
    EXPECT_EQ(xml.SaveText(), kDecl + "\r\n<A>\r\n</A>\r\n");
    xml.SetKeepEmpty();
    EXPECT_EQ(xml.SaveText(), kDecl + "\r\n<A>\r\n<K></K>\r\n</A>\r\n");
}

// A line break in a value would split its line in the file and could plant keys of its own.
TEST_F(IniStoreTest, LineBreaksInValuesCannotInjectLines) {
    IniStore s;
    s.SetString("S", "K", "a\r\n[Evil]\r\nX=1");
    // Only the CR and LF characters are removed and the rest of the value stays, so the text after
    // K= is one line that no longer starts with a bracket.
    EXPECT_EQ(s.SaveText(), "[S]\r\nK=a[Evil]X=1\r\n\r\n");
    IniStore back;
    back.LoadText(s.SaveText());
    EXPECT_EQ(back.SectionCount(), 1u);
    EXPECT_EQ(back.GetString("S", "K", ""), "a[Evil]X=1");
}

TEST_F(IniStoreTest, WhenSaveWrites) {
    std::string path = Write("w.ini", "[A]\r\nK=old\r\n");
    // Each row changes a freshly loaded store, then says whether Save must write; the same flag is
    // expected from Save's result and from the file.
    struct Case {
        const char* what;
        std::function<void(IniStore&)> prepare;
        bool writes;
    } cases[] = {
        {"not dirty", [](IniStore&) {}, false},
        {"dirty", [](IniStore& s) { s.SetString("A", "K", "new"); }, true},
        {"marked dirty", [](IniStore& s) { s.SetDirty(); }, true},
        {"read-only",
         [](IniStore& s) {
             s.SetReadOnly();
             s.SetString("A", "K", "new");
         },
         false},
        {"empty section name", [](IniStore& s) { s.SetString("", "K", "new"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the file back for every row, since the rows that write would otherwise change what
        // later ones start from.
        Write("w.ini", "[A]\r\nK=old\r\n");
        IniStore s;
        s.Load(path);
        c.prepare(s);
        EXPECT_EQ(s.Save(), c.writes);
        // This also works for the marked dirty row, where no value changed: the writer adds a
        // blank line after the section, so a rewritten file always differs from this text.
        EXPECT_EQ(Read(path) != "[A]\r\nK=old\r\n", c.writes);
    }
    IniStore noPath;
    noPath.SetString("A", "K", "v");
    // Without a path there is nowhere to write. Save reports failure and the changes stay marked
    // as unsaved.
    EXPECT_FALSE(noPath.Save());
    EXPECT_TRUE(noPath.IsDirty());
}

TEST_F(IniStoreTest, DestructionSavesWhenDirty) {
    std::string path = Write("d.ini", "[A]\r\nK=old\r\n");
    {
        IniStore s;
        s.Load(path);
        s.SetString("A", "K", "new");
    }
    EXPECT_EQ(Read(path), "[A]\r\nK=new\r\n\r\n");
    IniStore s;
    s.Load(path);
    s.SetString("A", "K", "newer");
    // Destroy does on a live object what the end of scope did above: it saves pending changes,
    // then empties the store.
    s.Destroy();
    EXPECT_EQ(s.SectionCount(), 0u);
    EXPECT_EQ(Read(path), "[A]\r\nK=newer\r\n\r\n");
}

// A save that cannot complete leaves the old file whole and the store dirty, to be tried again.
TEST_F(IniStoreTest, FailedSaveKeepsOldFileAndStaysDirty) {
    const std::string old = "[A]\r\nK=old\r\n";
    // The values 0 to 2 also name the folders, so each fault gets its own folder and starts from
    // the old file.
    enum How { MissingFolder, ReadOnlyFolder, FileSizeLimit };
    for (How how : {MissingFolder, ReadOnlyFolder, FileSizeLimit}) {
        SCOPED_TRACE(how);
        std::string dir = PathOf("dir" + std::to_string(how));
        std::filesystem::create_directories(dir);
        std::string path = dir + "/store.ini";
        std::ofstream(path, std::ios::binary) << old;
        IniStore s;
        s.Load(path);
        // Far above the 4,096-byte limit set further down, so in that case the write fails after
        // part of the text has gone out.
        s.SetString("A", "K", std::string(100000, 'n'));
        bool ok;
        if (how == MissingFolder) {
            // Moving the folder away makes the store's path unreachable while the old file
            // survives under the new name, where it can be checked. It is moved back so that the
            // common checks below find it.
            std::filesystem::rename(dir, dir + "-moved");
            ok = s.Save();
            EXPECT_EQ(Read(dir + "-moved/store.ini"), old);
            std::filesystem::rename(dir + "-moved", dir);
        } else if (how == ReadOnlyFolder) {
            if (geteuid() == 0) continue;  // root writes anyway
            // Mode 0500 still lets the folder be entered and listed, but no file can be created or
            // renamed in it.
            chmod(dir.c_str(), 0500);
            ok = s.Save();
            chmod(dir.c_str(), 0700);
        } else {
            // The disk "fills up" half-way through the new text.
            struct rlimit saved;
            getrlimit(RLIMIT_FSIZE, &saved);
            struct rlimit small = saved;
            // Only the soft limit is lowered. The hard limit stays, so an ordinary user may raise
            // the soft one again afterwards.
            small.rlim_cur = 4096;
            // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it
            // turns into a plain write error that Save can report, so this must come before the
            // limit is set.
            auto oldHandler = signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &small);
            ok = s.Save();
            // The limit holds for the whole process, so it is lifted straight after the save,
            // before any other file is written.
            setrlimit(RLIMIT_FSIZE, &saved);
            signal(SIGXFSZ, oldHandler);
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(s.IsDirty());
        EXPECT_EQ(Read(path), old);
        // Whatever a failed save creates in the folder on its way must be gone again, leaving the
        // store's own file as the only entry.
        for (const auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(e.path().filename(), "store.ini") << "left behind: " << e.path();
        // The same store object is used again, which proves that the failed attempt lost none of
        // the unsaved value.
        EXPECT_TRUE(s.Save());  // once the fault is gone
        EXPECT_FALSE(s.IsDirty());
        EXPECT_EQ(Read(path), "[A]\r\nK=" + std::string(100000, 'n') + "\r\n\r\n");
    }
}

TEST_F(IniStoreTest, SaveGivesUpWhileAnotherHolderHasTheLock) {
    std::string path = Write("locked.ini", "[A]\r\nK=old\r\n");
    IniStore s;
    s.Load(path);
    EXPECT_EQ(s.LockName(), "INI-locked.ini");
    s.SetString("A", "K", "new");
    // Steps the two threads: 0 at the start, 1 once the holder has the lock, 2 when it may let go.
    // Saving before 1 could succeed and make the test fail by chance.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        CSafeSingleLock lock("INI-locked.ini");
        phase = 1;
        while (phase != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (phase != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // These checks are EXPECT and not ASSERT because an early return would skip the join below,
    // and destroying a thread that is still joinable ends the program.
    EXPECT_FALSE(s.Save());
    EXPECT_TRUE(s.IsDirty());
    EXPECT_EQ(Read(path), "[A]\r\nK=old\r\n");
    phase = 2;
    holder.join();
    EXPECT_TRUE(s.Save());
    EXPECT_EQ(Read(path), "[A]\r\nK=new\r\n\r\n");
}

// Two runs hold the same store at once, each setting keys of its own and adding to one count, and
// save after each change (trying again while the other saves): the file ends with every write.
TEST_F(IniStoreTest, TwoProcessesSavingOneStoreLoseNoWrite) {
    const std::string path = Write("shared.ini", "[Stats]\r\nTotal=0\r\n");
    constexpr int kRounds = 40;
    // The children report on one pipe and wait on the other, so neither can save before both have
    // loaded the file with Total=0.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        // The parent goes on to start the next child; everything below in this loop runs in a
        // child, which leaves through _exit and never returns to the test.
        if (children[c] != 0) continue;
        int failed = 0;
        {
            // The inner block matters: _exit runs no destructors, so the store has to go out of
            // scope before it.
            IniStore store;
            store.Load(path);
            char byte = 'r';
            (void)!write(ready[1], &byte, 1);
            (void)!read(go[0], &byte, 1);  // both hold the file's first content now
            const std::string section = "Run" + std::to_string(c);
            for (int i = 0; i < kRounds; ++i) {
                store.SetInt(section, "K" + std::to_string(i), i);
                // Adds to the count instead of setting it. A store that simply wrote its own total
                // over the file's would drop the other run's additions.
                store.AddInt64("Stats", "Total", 1);
                // A save fails while the other process is saving, so it is tried up to 1,000 times
                // with a pause of about a millisecond. Only a round that uses up all its tries
                // counts as failed.
                int tries = 0;
                while (!store.Save() && ++tries < 1000) usleep(1000);
                if (tries >= 1000) ++failed;
            }
        }
        // Ends the child without running the exit handlers or the destructor of its copy of the
        // fixture, which belongs to the parent, and without writing out buffered output a second
        // time.
        _exit(failed == 0 ? 0 : 1);
    }
    char byte;
    for (int c = 0; c < 2; ++c) ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // One byte for each child, as each reads exactly one, so both are released together.
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save never got through";
    }
    IniStore after;
    after.Load(path);
    // Starting from 0, two runs of 40 rounds must give 80; any smaller number means that one save
    // overwrote another's addition.
    EXPECT_EQ(after.GetInt64("Stats", "Total", -1), 2 * kRounds);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(after.GetInt("Run" + std::to_string(c), "K" + std::to_string(i), -1), i) << c << " " << i;
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST_F(IniStoreTest, LockNameIsTakenFromTheFileName) {
    // The name is whatever follows the last slash or backslash, behind the prefix INI-. These
    // files need not exist, since loading an absent file succeeds, and the stores stay clean, so
    // nothing is written to these paths.
    struct Case {
        const char* path;
        const char* lock;
    } cases[] = {
        {"/a/b/Tool.data0", "INI-Tool.data0"},
        {"C:\\state\\Tool.data", "INI-Tool.data"},
        {"plain.ini", "INI-plain.ini"},
    };
    for (const Case& c : cases) {
        IniStore s;
        s.Load(c.path);
        EXPECT_EQ(s.LockName(), c.lock);
        EXPECT_EQ(s.Path(), c.path);
    }
}

// ---- Numbers ----

TEST_F(IniStoreTest, NumbersTable) {
    // Leading blanks and commas anywhere are skipped, and reading stops at the first other
    // character that is not a digit, so "12abc34" gives 12 and "1 2" gives 1. A sign counts only
    // directly before the digits: "- 5" is 0. Values out of range go to the nearest limit,
    // separately for each width, so 5000000000 is INT32_MAX as an int and exact as an int64.
    struct Case {
        const char* text;
        int32_t asInt;
        int64_t asInt64;
    } cases[] = {
        {"1,024", 1024, 1024},
        {"57,709,601", 57709601, 57709601},
        {"letters", 0, 0},
        {"", 0, 0},
        {"  -12", -12, -12},
        {"+7", 7, 7},
        {"12abc34", 12, 12},
        {"1 2", 1, 1},
        {"-", 0, 0},
        {",,5,", 5, 5},
        {"- 5", 0, 0},
        {"5000000000", INT32_MAX, 5000000000LL},
        {"-5,000,000,000", INT32_MIN, -5000000000LL},
        {"9223372036854775807", INT32_MAX, INT64_MAX},
        {"-9223372036854775808", INT32_MIN, INT64_MIN},
        {"99999999999999999999999", INT32_MAX, INT64_MAX},  // saturates
        {"-99999999999999999999999", INT32_MIN, INT64_MIN},
    };
    IniStore s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        s.SetString("N", "V", c.text);
        // The default of 99 is for an absent key only. A key that exists but holds no number, even
        // an empty value, gives 0.
        EXPECT_EQ(s.GetInt("N", "V", 99), c.asInt);
        EXPECT_EQ(s.GetInt64("N", "V", 99), c.asInt64);
    }
    EXPECT_EQ(s.GetInt("N", "Missing", 99), 99);
    EXPECT_EQ(s.GetInt64("Missing", "V", -1), -1);
}

TEST_F(IniStoreTest, NumbersAreWrittenInPlainDecimal) {
    IniStore s;
    s.SetInt("N", "A", -5);
    // The lowest values have no positive counterpart in their type, so writing them by negating
    // first would overflow.
    s.SetInt("N", "B", INT32_MIN);
    s.SetInt64("N", "C", INT64_MIN);
    s.SetInt64("N", "D", 1234567890123LL);
    EXPECT_EQ(s.SaveText(),
              "[N]\r\nA=-5\r\nB=-2147483648\r\nC=-9223372036854775808\r\nD=1234567890123\r\n\r\n");
}

// ---- Changing ----

// The one-entry cache must follow sections that move when another is inserted before them.
TEST_F(IniStoreTest, SectionCacheFollowsInsertionsAndDeletions) {
    IniStore s;
    s.SetString("M", "K", "m");
    EXPECT_EQ(s.GetString("M", "K", ""), "m");
    s.SetString("A", "K", "a");  // inserted before M
    EXPECT_EQ(s.GetString("m", "K", ""), "m");
    EXPECT_EQ(s.GetString("Z", "K", kMissing), kMissing);  // a miss forgets the cache
    EXPECT_EQ(s.GetString("a", "K", ""), "a");
    // Removing A moves M back to the front, the opposite shift to the insertion above, and A
    // itself was the last section found.
    EXPECT_TRUE(s.DeleteSection("A"));
    EXPECT_EQ(s.GetString("M", "K", ""), "m");
    EXPECT_EQ(s.GetString("A", "K", kMissing), kMissing);
    EXPECT_FALSE(s.DeleteSection("A"));
}

TEST_F(IniStoreTest, SetReplacesAndDeleteRemoves) {
    IniStore s;
    s.LoadText("[Tote]\r\nName=a\r\nSize=1\r\n");
    s.SetString("TOTE", "NAME", "b");
    const CIniData* t = s.FindSection("tote");
    ASSERT_EQ(t->keys.size(), 2u);
    EXPECT_EQ(t->keys[0], "Name");  // the name keeps the case it was read with
    EXPECT_EQ(t->values[0], "b");
    EXPECT_TRUE(s.IsDirty());
    // Clears the mark left by SetString, so that the next check sees only what DeleteKey does.
    s.SetDirty(false);
    EXPECT_TRUE(s.DeleteKey("tote", "size"));
    EXPECT_TRUE(s.IsDirty());
    EXPECT_FALSE(s.DeleteKey("tote", "size"));
    EXPECT_FALSE(s.DeleteKey("nope", "size"));
    EXPECT_EQ(s.SaveText(), "[Tote]\r\nName=b\r\n\r\n");
}

TEST_F(IniStoreTest, TwoThreadsSettingAtOnce) {
    std::string path = Write("t.ini", "[Stats]\r\nTotalDone=0\r\n");
    IniStore s;
    s.Load(path);
    constexpr int kEach = 300;
    auto work = [&](const std::string& prefix) {
        for (int i = 0; i < kEach; ++i) {
            // Both threads write to the same two sections, so keys are inserted into the same
            // lists at the same time; the prefix keeps their names apart. Reading each key back at
            // once, in another case, checks lookups during the other thread's insertions.
            s.SetInt(i % 2 ? "Odd" : "Even", prefix + std::to_string(i), i);
            EXPECT_EQ(s.GetInt(i % 2 ? "odd" : "even", prefix + std::to_string(i), -1), i);
        }
    };
    std::thread a(work, "a"), b(work, "b");
    a.join();
    b.join();
    for (const char* sec : {"Odd", "Even"}) {
        // Looked up only after both joins, when no insertion can move the section the pointer
        // refers to.
        const CIniData* d = s.FindSection(sec);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->keys.size(), static_cast<size_t>(kEach));  // half of each thread's keys
        // A plain comparison is enough here, as all these keys are lower case and then agree with
        // the store's order that ignores case.
        EXPECT_TRUE(std::is_sorted(d->keys.begin(), d->keys.end()));
    }
    EXPECT_TRUE(s.Save());
    IniStore back;
    back.Load(path);
    EXPECT_EQ(back.GetInt("Odd", "b299", -1), 299);
    EXPECT_EQ(back.GetInt("Even", "a0", -1), 0);
}

}  // namespace
}  // namespace wf

namespace wf {
namespace {

// A block of n sections in an order that is not the store's sorted one (1, 10, 100, ... sort
// before 2), each with a few keys, in INI or in the store's XML form.
std::string ManySections(int n, bool xml) {
    std::string text = xml ? "<?xml version=\"1.0\" ?>\r\n" : "";
    // A section with a five-digit name takes 74 bytes in XML, so 90 for each leaves the string no
    // need to grow while it is filled.
    text.reserve(static_cast<size_t>(n) * 90);
    for (int i = n - 1; i >= 0; --i) {
        // 7919 is prime and divides none of the sizes used, so every number from 0 to n - 1 comes
        // up exactly once. For n = 1000 the first names are 81 and 162. A size that is a multiple
        // of 7919 would repeat names and break the section counts. At 50,000 the product stays
        // near 396 million, within an int.
        const std::string name = std::to_string(i * 7919 % n);
        if (xml)
            text += "<" + name + "><URL>http://h/" + name + "</URL><Size>" + name +
                    "</Size><Desc>d</Desc></" + name + ">\r\n";
        else
            text += "[" + name + "]\r\nURL=http://h/" + name + "\r\nSize=" + name + "\r\nDesc=d\r\n";
    }
    return text;
}

double FastestLoadSeconds(const std::string& text, size_t expectSections, int rounds) {
    // Keeps the fastest round, since disturbances can only add time; the start value is higher
    // than any real load.
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        IniStore store;
        // The process's CPU time, not the wall clock: other work on the machine takes the CPU
        // away from a run, and the wall clock would count that against the larger load.
        const std::clock_t t0 = std::clock();
        store.LoadText(text);
        const double took = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
        // Checked outside the timed span, and needed because a load that stopped early would look
        // fast.
        EXPECT_EQ(store.SectionCount(), expectSections);
        best = std::min(best, took);
    }
    return best;
}

// Not a timed test: ten times the sections may take at most about ten times as long. The factor
// of 40 leaves room for a busy machine; a load that is quadratic in the sections takes 100 times.
TEST(IniStoreScale, LoadingTenTimesTheSectionsTakesAboutTenTimesAsLong) {
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "ini");
        const double small = FastestLoadSeconds(ManySections(5'000, xml), 5'000, 5);
        const double large = FastestLoadSeconds(ManySections(50'000, xml), 50'000, 3);
        // The floor of 1e-4 seconds keeps the limit above zero when the small load is too quick
        // for the clock: the large one then still has 4 milliseconds.
        EXPECT_LT(large, 40 * std::max(small, 1e-4)) << small << " s for 5,000, " << large << " s for 50,000";
    }
}

TEST(IniStoreScale, ManySectionsAndRepeatedKeysLoadSortedAndWhole) {
    IniStore store;
    // Section 5 already exists in the block, so the added lines must merge into it and leave the
    // count at 1,000. Its URL is set three times in all, twice as URL and once as url.
    store.LoadText(ManySections(1000, false) + "[5]\r\nURL=again\r\nurl=last\r\n");
    ASSERT_EQ(store.SectionCount(), 1000u);
    // Strictly less, so the loop rules out duplicate sections as well as a wrong order.
    for (size_t i = 1; i < store.SectionCount(); ++i)
        EXPECT_LT(strcasecmp(store.Section(i - 1)->name.c_str(), store.Section(i)->name.c_str()), 0);
    EXPECT_EQ(store.GetString("5", "URL", ""), "last");  // the last of repeated keys wins
    EXPECT_EQ(store.GetString("999", "Size", ""), "999");

    IniStore xml;
    std::string text = ManySections(10, true);
    // Each line repeats the whole section, not just the key, so numbering has to carry on across
    // separate elements of the same name. Unlike in INI text, a repeated key does not replace the
    // earlier one here.
    for (int i = 0; i < 1000; ++i) text += "<Rep><k>" + std::to_string(i) + "</k></Rep>\r\n";
    xml.LoadText(text);
    // Each repeat is numbered: k, k1, ... k999, and found again in one pass.
    EXPECT_EQ(xml.GetString("Rep", "k", ""), "0");
    EXPECT_EQ(xml.GetString("Rep", "k999", ""), "999");
    EXPECT_EQ(xml.FindSection("Rep")->keys.size(), 1000u);
}

}  // namespace
}  // namespace wf

namespace wf {
namespace {

// What the XML writer saves, the reader loads back the same, whatever the names and values hold.
TEST(IniStoreXmlEscapes, SavedNamesAndValuesLoadBackUnchanged) {
    // Each row holds something XML would read differently if written as it is: markup characters,
    // blanks in names, blanks at the ends that the reader trims, names that look like a comment or
    // a declaration, and a value that already looks like a reference and must not turn into A. The
    // dash in Tote-Sub is also what joins nested names, yet the section must come back under the
    // same name.
    struct Case {
        std::string section, key, value;
    } cases[] = {
        {"Tote", "URL", "http://h/get?a=1&b=2&amp;c"},
        {"A<B>", "k&y", "<b>bold</b> & more"},
        {"Two Words", "key with blanks", "  blanks at both ends\t"},
        {"Quote\"s", "it's", "\"quoted\" 'too'"},
        {"a/b/", "/lead", "a/b"},
        {"!--not a comment", "?xml", "-->"},
        {"Ünïcödé", "ключ", "値 &#x41; stays text"},
        {"Tote-Sub", "k", "dash in a section name"},
    };
    IniStore store;
    // Loading XML first puts the store in XML form; the rows are then added to it and saved that
    // way. The Seed section is saved along with them.
    store.LoadText("<?xml version=\"1.0\" ?>\r\n<Seed><k>v</k></Seed>\r\n");
    ASSERT_TRUE(store.IsXml());
    for (const Case& c : cases) store.SetString(c.section, c.key, c.value);
    const std::string text = store.SaveText();
    IniStore again;
    again.LoadText(text);
    ASSERT_TRUE(again.IsXml());
    for (const Case& c : cases)
        EXPECT_EQ(again.GetString(c.section, c.key, "(missing)"), c.value)
            << c.section << "/" << c.key << "\n"
            << text;
    // Equal counts show that no name was split into two sections or merged with another one.
    EXPECT_EQ(again.SectionCount(), store.SectionCount()) << text;
    // And a second round writes the same text.
    EXPECT_EQ(again.SaveText(), text);
}

TEST(IniStoreXmlEscapes, OlderFilesWithBareAmpersandsReadAsBefore) {
    // Only complete, valid references are decoded: &#65; and &#x42; give A and B. Zero, the
    // surrogate D800, unknown names and a lone ampersand stay as written. 10FFFF in hex is the
    // highest code point and becomes four UTF-8 bytes, while 1114112 is one above it and is kept
    // as text.
    struct Case {
        std::string xmlValue, read;
    } cases[] = {
        {"http://h/a?x=1&y=2", "http://h/a?x=1&y=2"},  // not a reference: kept
        {"Tom &amp; Jerry", "Tom & Jerry"},            // a builder's XML escapes
        {"a &lt;b&gt; &quot;c&quot; &apos;d&apos;", "a <b> \"c\" 'd'"},
        {"&#65;&#x42;&#0;&#xD800;&bogus;&", "AB&#0;&#xD800;&bogus;&"},
        {"&#x10FFFF;&#1114112;", "\xF4\x8F\xBF\xBF&#1114112;"},
    };
    for (const Case& c : cases) {
        IniStore store;
        store.LoadText("<?xml version=\"1.0\" ?>\r\n<Tote>\r\n<URL>" + c.xmlValue + "</URL>\r\n</Tote>\r\n");
        EXPECT_EQ(store.GetString("Tote", "URL", ""), c.read) << c.xmlValue;
    }
    IniStore attrs;
    // Attributes take the same decoding as element text, both the value attribute, read as File,
    // and an ordinary one such as Desc, which is stored in Tote.
    attrs.LoadText(
        "<?xml version=\"1.0\" ?>\r\n<Tote><File value=\"a&amp;b\" Desc=\"x &lt; y\"/></Tote>\r\n");
    EXPECT_EQ(attrs.GetString("Tote", "File", ""), "a&b");
    EXPECT_EQ(attrs.GetString("Tote", "Desc", ""), "x < y");
}

}  // namespace
}  // namespace wf
