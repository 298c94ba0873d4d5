// Start-up of a customised program, run as a real process: working copy, pristine copy, the
// build-changed question, the private state folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/fs.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::ReadText;
using test::WriteText;

using test::kBuilder;
using test::kProgram;

class Startup : public ::testing::Test {
  protected:
    // Makes Root()/name from a block text with the builder.
    std::string Build(const std::string& name, const std::string& block) {
        std::string blockPath = home.Root() + "/" + name + ".block";
        WriteText(blockPath, block);
        std::string out = home.Root() + "/" + name;
        auto r = test::RunProcess({kBuilder, kProgram, blockPath, out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    std::string State() const { return home.Home() + "/.local/share/WayfetchTote/"; }

    test::TempHome home;
};

const char* kIniBlock =
    "[Branded]\nAppName=Sample Tote\n[Tote]\nBuilt=2026/01/02 03:04:05\nName=Samples\n"
    "[0000]\nURL=http://127.0.0.1:1/a.bin\nSize=12\n";

TEST_F(Startup, UncustomisedProgramSaysSoAndExits2) {
    auto r = test::RunProcess({kProgram});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("The WayfetchTote build file has not been customized.  Please use the build tool!"),
              std::string::npos)
        << r.err;
}

TEST_F(Startup, IniBlockBecomesWorkingAndPristineCopy) {
    std::string prog = Build("SampleTote", kIniBlock);
    auto r = test::RunProcess({prog, "/REPORT"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string data = ReadText(State() + "SampleTote.data");
    // Byte for byte: the block's text with CR LF line ends, nothing reformatted.
    std::string expected = kIniBlock;
    std::string crlf;
    for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(data, crlf);
    EXPECT_EQ(ReadText(State() + "SampleTote.data0"), crlf);
    EXPECT_FALSE(FileExists(State() + "SampleTote.dataX"));
    EXPECT_EQ(test::ModeOf(State()), 0700u);
    EXPECT_EQ(test::ModeOf(State() + "SampleTote.data"), 0600u);
    EXPECT_EQ(test::ModeOf(State() + "SampleTote.data0"), 0600u);
    std::string profile = ReadText(home.Home() + "/.config/Quillon/WayfetchTote.ini");
    EXPECT_NE(profile.find("[CustomizedApps]\r\nSampleTote=1\r\n"), std::string::npos) << profile;
    EXPECT_EQ(test::ModeOf(home.Home() + "/.config/Quillon/WayfetchTote.ini"), 0600u);

    // A second start finds the working copy and keeps it (it is also the download list).
    WriteText(State() + "SampleTote.data", crlf + "[0001]\r\nURL=http://127.0.0.1:1/b.bin\r\n");
    r = test::RunProcess({prog, "/REPORT"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadText(State() + "SampleTote.data").find("b.bin"), std::string::npos);
}

TEST_F(Startup, XmlBlockIsRewrittenInTheStoresXmlForm) {
    std::string prog =
        Build("XmlTote", std::string("<") +
                             "?xml version=\"1.0\"?>\n<Tote>\n  <Built>2026/02/02 00:00:00</Built>\n"
                             "  <Name value=\"Xml samples\"/>\n</Tote>\n<Branded>\n"
                             "  <AppName>Xml App</AppName>\n</Branded>\n");
    auto r = test::RunProcess({prog, "/REPORT"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    // The working copy and its pristine copy both hold the block in the store's XML form; the
    // list reader, which finds no file sections in it, leaves it so.
    for (const char* copy : {"XmlTote.data", "XmlTote.data0"}) {
        SCOPED_TRACE(copy);
        std::string data = ReadText(State() + copy);
        EXPECT_EQ(data.rfind(std::string("<") + "?xml", 0), 0u) << data;
        EXPECT_NE(data.find("<Built>2026/02/02 00:00:00</Built>"), std::string::npos) << data;
        EXPECT_NE(data.find("<Name>Xml samples</Name>"), std::string::npos) << data;
        EXPECT_NE(data.find("<AppName>Xml App</AppName>"), std::string::npos) << data;
    }
    // A second start keeps it.
    r = test::RunProcess({prog, "/REPORT"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(State() + "XmlTote.data"), ReadText(State() + "XmlTote.data0"));
}

TEST_F(Startup, ZeroLengthWorkingCopyIsExtractedAgain) {
    std::string prog = Build("Zero", kIniBlock);
    MakeFolders(State());
    WriteText(State() + "Zero.data", "");
    auto r = test::RunProcess({prog, "/REPORT"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadText(State() + "Zero.data").find("a.bin"), std::string::npos);
}

// A rebuilt program with another Built asks whether to finish the old downloads first.
TEST_F(Startup, ChangedBuildAsksAndFollowsTheAnswer) {
    struct Case {
        const char* answer;
        const char* expectInList;
        bool expectFinishNote;
    } cases[] = {
        {"Yes\n", "a.bin", true},
        {"", "a.bin", true},  // end of input: the default button (Yes) keeps the old downloads
        {"n\n", "c.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        std::filesystem::remove_all(State());
        Build("Changing", kIniBlock);
        ASSERT_EQ(test::RunProcess({home.Root() + "/Changing", "/REPORT"}, "").status, 0);
        std::string prog =
            Build("Changing", "[Tote]\nBuilt=2026/09/09 09:09:09\n[0000]\nURL=http://127.0.0.1:1/c.bin\n");
        auto r = test::RunProcess({prog, "/REPORT"}, c.answer);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("It appears that the Sample Tote program was changed since it was first run."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("When the old downloads are finished, just run Sample Tote again") !=
                      std::string::npos,
                  c.expectFinishNote)
            << r.err;
        EXPECT_NE(ReadText(State() + "Changing.data").find(c.expectInList), std::string::npos);
        EXPECT_FALSE(FileExists(State() + "Changing.dataX"));
    }
}

TEST_F(Startup, SameBuildAsksNothing) {
    std::string prog = Build("Same", kIniBlock);
    ASSERT_EQ(test::RunProcess({prog, "/REPORT"}, "").status, 0);
    auto r = test::RunProcess({prog, "/REPORT"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("was changed"), std::string::npos) << r.err;
}

TEST_F(Startup, ProgramWithoutExtensionKeepsItsOwnState) {
    std::string a = Build("alpha", kIniBlock);
    std::string b = Build("beta.run", kIniBlock);
    ASSERT_EQ(test::RunProcess({a, "/REPORT"}, "").status, 0);
    ASSERT_EQ(test::RunProcess({b, "/REPORT"}, "").status, 0);
    EXPECT_TRUE(FileExists(State() + "alpha.data"));
    EXPECT_TRUE(FileExists(State() + "beta.data"));
}

TEST_F(Startup, AStateFolderThatIsALinkIsRefused) {
    std::string prog = Build("Linked", kIniBlock);
    std::filesystem::create_directories(home.Home() + "/.local/share");
    std::filesystem::create_directories(home.Root() + "/elsewhere");
    std::filesystem::create_directory_symlink(home.Root() + "/elsewhere",
                                              State().substr(0, State().size() - 1));
    auto r = test::RunProcess({prog, "/REPORT"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(FileExists(home.Root() + "/elsewhere/Linked.data"));
}

}  // namespace
}  // namespace wf
