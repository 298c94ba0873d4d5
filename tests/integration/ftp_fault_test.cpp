// The FTP client against our FTP fault server: cuts with and without 226, busy servers, refused
// REST, a passive reply that names another host, an active connection from another address, and
// replies no server should send.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/job_messages.h"
#include "engine/transfer_job.h"
#include "platform/message_box.h"
#include "support/ftp_faults.h"
#include "support/job_driver.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::FtpFault;
using test::FtpFaultServer;
using test::JobDriver;
using test::SetSetting;

constexpr int64_t kMiB = 1024 * 1024;

std::string RandomBytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FtpFaultTest : public testing::Test {
  protected:
    void SetUp() override {
        SetSetting("BusyPause", 1);
        SetSetting("Rollback", 0);
        SetProcessQuiet(false);
        m_out = m_home.Root() + "/dl/file.bin";
        m_content = RandomBytes(3 * kMiB + 17, 7);
        m_server.SetContent(m_content);
    }
    std::string Log() { return m_driver.Job().LogText(); }

    test::TempHome m_home;
    JobDriver m_driver;
    FtpFaultServer m_server;
    std::string m_out;
    std::string m_content;
};

struct RecoverCase {
    const char* name;
    std::vector<FtpFault> script;
    bool active;
    int64_t partial;     // bytes of the file already on disk, counted by the item
    const char* logged;  // a text the job log must hold
    std::vector<int64_t> retrOffsets;
};

class FtpRecovers : public FtpFaultTest, public testing::WithParamInterface<RecoverCase> {};

TEST_P(FtpRecovers, FileEndsWhole) {
    const RecoverCase& c = GetParam();
    m_server.Script(c.script);
    SetSetting("PasvFTP", c.active ? 0 : 1);
    if (c.partial > 0) {
        std::filesystem::create_directories(m_home.Root() + "/dl");
        std::ofstream(m_out, std::ios::binary) << m_content.substr(0, static_cast<size_t>(c.partial));
        m_driver.Item().SetSize(static_cast<int64_t>(m_content.size()));
        m_driver.Item().SetDoneCount(c.partial);
    }
    test::VirtualTime time;
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(time, 900)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << m_driver.Job().LastErrorText() << "\n" << Log();
    EXPECT_TRUE(FileText(m_out) == m_content) << "length " << FileText(m_out).size() << "\n" << Log();
    if (c.logged[0]) {
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    }
    std::vector<int64_t> offsets;
    for (const test::FtpSession& session : m_server.Sessions()) {
        for (const std::string& command : session.commands)
            if (command.rfind("RETR", 0) == 0) offsets.push_back(std::max<int64_t>(session.restOffset, 0));
        EXPECT_FALSE(session.bounced);
    }
    EXPECT_EQ(offsets, c.retrOffsets);
}

INSTANTIATE_TEST_SUITE_P(
    Ftp, FtpRecovers,
    testing::Values(
        // Cut mid-file with 426: the next connection resumes with REST where the bytes on disk end.
        RecoverCase{"CutWith426Resumes", {FtpFault::AbortAfterData(kMiB)}, false, 0, "", {0, kMiB}},
        // The data and the control connection end without a 226.
        RecoverCase{"CutWithout226Resumes", {FtpFault::DropMidFile(kMiB)}, false, 0, "", {0, kMiB}},
        // The size is unknown and the data ends early with 426: not taken for the whole file.
        RecoverCase{
            "CutOfUnknownSize", {FtpFault::AbortAfterData(kMiB).WithoutSize()}, false, 0, "", {0, kMiB}},
        RecoverCase{"Busy", {FtpFault::Busy()}, false, 0, "Server busy, asks to wait 301 seconds", {0}},
        // REST refused: the whole file comes and lands from byte 0, not behind the old bytes.
        RecoverCase{"RestRefused", {FtpFault::RestRefused()}, false, kMiB, "Server Won't Resume", {0}},
        // The data connection goes to the control connection's peer, never where the reply says.
        RecoverCase{
            "PasvNamesAnotherHost", {FtpFault::PasvOther("127.0.0.2")}, false, 0, "names 127.0.0.2", {0}},
        RecoverCase{"ActiveRefusedGoesPassive",
                    {FtpFault::Garbage("PORT", "500 No PORT here.\r\n")},
                    true,
                    0,
                    "Switching and trying PASV FTP mode.",
                    {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the server may open the active data connection: one from another address is refused, and
// nothing it sends reaches the file.
TEST_F(FtpFaultTest, ActiveConnectionFromAnotherAddressIsRefused) {
    SetSetting("PasvFTP", 0);
    SetSetting("RetryConnectTimes", 1);
    SetSetting("BusyRetryTimes", 1);
    std::vector<FtpFault> other(4, FtpFault::ActiveFromOther("127.0.0.2"));
    m_server.Script(other);
    test::VirtualTime time;
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(time, 3000)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_NE(Log().find("from 127.0.0.2 is not the server's"), std::string::npos) << Log();
    EXPECT_LE(test::FileLength(m_out), 0);
}

TEST_F(FtpFaultTest, BusyWaitIsTheServersAndCounted) {
    m_server.Script({FtpFault::Busy()});
    test::VirtualTime time;
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(time, 900)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << Log();
    EXPECT_GE(time.Seconds(), 300);
    EXPECT_EQ(m_server.Sessions().size(), 2u);
}

TEST_F(FtpFaultTest, BusyForEverEndsAtTheBound) {
    SetSetting("BusyRetryTimes", 3);
    std::vector<FtpFault> busy(10, FtpFault::BusyLogin());
    m_server.Script(busy);
    test::VirtualTime time;
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(time, 900)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_LE(m_server.Sessions().size(), 5u);
}

// After a few busy answers in a row the user is asked whether to keep trying: "No" stops the item
// at once, "Yes" goes on to the usual bound without asking again; quiet runs take the default (yes).
struct KeepTryingCase {
    const char* name;
    bool quiet;
    int answer;  // 0: the default button
    size_t sessions;
    size_t boxes;
};

class KeepTrying : public FtpFaultTest, public testing::WithParamInterface<KeepTryingCase> {};

TEST_P(KeepTrying, AfterRepeatedBusyAnswersTheUserDecides) {
    const KeepTryingCase& c = GetParam();
    SetSetting("BusyRetryTimes", 5);
    std::vector<FtpFault> busy(10, FtpFault::BusyLogin());
    m_server.Script(busy);
    m_driver.SetAnswer(c.answer);
    test::VirtualTime time;
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out, c.quiet));
    ASSERT_TRUE(m_driver.RunToEnd(time, 900)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_EQ(m_server.Sessions().size(), c.sessions) << Log();
    EXPECT_EQ(m_driver.Boxes().size(), c.boxes) << Log();
    for (const std::string& box : m_driver.Boxes()) {
        EXPECT_NE(box.find("Keep trying to connect?"), std::string::npos) << box;
        EXPECT_NE(box.find("530 "), std::string::npos) << box;  // the server's own words
    }
    EXPECT_NE(Log().find("Keep trying to connect?"), std::string::npos) << Log();
    EXPECT_EQ(m_driver.Job().LastErrorText().rfind("ERR:ServerBusy", 0), 0u)
        << m_driver.Job().LastErrorText();
}

INSTANTIATE_TEST_SUITE_P(Ftp, KeepTrying,
                         testing::Values(KeepTryingCase{"No", false, IDNO, 3, 1},
                                         KeepTryingCase{"Yes", false, IDYES, 6, 1},
                                         KeepTryingCase{"Quiet", true, 0, 6, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpFaultTest, StatGivesTheServersDate) {
    SetSetting("SetToServerDate", 1);
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << Log();
    EXPECT_NE(Log().find("STAT /file.bin"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Got Date: "), std::string::npos) << Log();
}

struct StopCase {
    const char* name;
    FtpFault fault;
    const char* errorCode;  // the item's error text starts so
};

class FtpStops : public FtpFaultTest, public testing::WithParamInterface<StopCase> {};

TEST_P(FtpStops, WithAClearErrorAndNothingWritten) {
    const StopCase& c = GetParam();
    m_server.Script({c.fault});
    test::VirtualTime time;
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(time, 900)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_EQ(m_driver.Job().LastErrorText().rfind(c.errorCode, 0), 0u)
        << m_driver.Job().LastErrorText() << "\n"
        << Log();
    EXPECT_LE(m_server.Sessions().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ftp, FtpStops,
    testing::Values(
        StopCase{"GarbageGreeting", FtpFault::Garbage("", "SSH-2.0-OpenSSH_9.2\r\n"), "ERR:ServerProblem"},
        StopCase{"LongLine", FtpFault::LongLine(20000), "ERR:ServerProblem"},
        StopCase{"EndlessReply", FtpFault::EndlessMulti(), "ERR:ServerProblem"},
        StopCase{"SizeBeyond63Bits", FtpFault::HugeSize(), "ERR:ServerProblem"},
        StopCase{"LoginRefusedQuiet", FtpFault::Garbage("PASS", "530 Login incorrect.\r\n"), "ERR:Login"},
        StopCase{"PermanentRefusal", FtpFault::Garbage("USER", "550 No anonymous here.\r\n"), "ERR:Login"}),
    [](const auto& info) { return std::string(info.param.name); });

// The PASS of an anonymous login carries the EMail setting ("wayfetch@" when it is not set); a
// login in the URL keeps its own password.
struct AnonymousPassCase {
    const char* name;
    const char* email;  // nullptr: not set
    const char* login;  // of the URL
    const char* pass;   // the PASS the server got
};

class FtpAnonymousPass : public FtpFaultTest, public testing::WithParamInterface<AnonymousPassCase> {};

TEST_P(FtpAnonymousPass, IsTheUsersAddress) {
    const AnonymousPassCase& c = GetParam();
    if (c.email) SetSetting("EMail", c.email);
    ASSERT_TRUE(m_driver.Start(m_server.Url("/file.bin", c.login), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << Log();
    const auto sessions = m_server.Sessions();
    ASSERT_FALSE(sessions.empty());
    const auto& commands = sessions[0].commands;
    EXPECT_NE(std::find(commands.begin(), commands.end(), std::string("PASS ") + c.pass), commands.end())
        << testing::PrintToString(commands);
    EXPECT_EQ(Log().find(c.pass), std::string::npos) << "the password stays out of the log";
}

INSTANTIATE_TEST_SUITE_P(
    Ftp, FtpAnonymousPass,
    testing::Values(AnonymousPassCase{"Default", nullptr, "", "wayfetch@"},
                    AnonymousPassCase{"EMailSet", "ann@example.org", "", "ann@example.org"},
                    AnonymousPassCase{"UrlLogin", "ann@example.org", "joe:pw-9", "pw-9"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that hangs up on the password instead of answering: the user is asked once whether the
// login should change. Yes: the window asks for a login; No: the same login again (the next
// connection is served). Quiet runs stop with the login error, asking nothing.
struct ChangeLoginCase {
    const char* name;
    bool quiet;
    int answer;
    int needLogin;  // MSG_NEED_LOGIN posted
    size_t boxes;
    bool done;
    const char* error;  // the item's error text starts so ("" when none is set)
};

class FtpClosedOnLogin : public FtpFaultTest, public testing::WithParamInterface<ChangeLoginCase> {};

TEST_P(FtpClosedOnLogin, AsksWhetherToChangeTheLogin) {
    const ChangeLoginCase& c = GetParam();
    m_server.Script({FtpFault::CloseAfterPass(), FtpFault::None()});
    m_driver.SetAnswer(c.answer);
    test::VirtualTime time;
    ASSERT_TRUE(m_driver.Start(m_server.Url(), m_out, c.quiet));
    ASSERT_TRUE(m_driver.RunToEnd(time, 900)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), c.needLogin) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), c.done ? 1 : 0) << Log();
    ASSERT_EQ(m_driver.Boxes().size(), c.boxes) << Log();
    for (const std::string& box : m_driver.Boxes()) {
        EXPECT_NE(box.find("Do you need to change your username/password?"), std::string::npos) << box;
        EXPECT_NE(box.find("FTP Connection Closed."), std::string::npos) << box;
    }
    EXPECT_NE(Log().find("FTP Connection Closed."), std::string::npos) << Log();
    EXPECT_EQ(m_driver.Job().LastErrorText().rfind(c.error, 0), 0u) << m_driver.Job().LastErrorText();
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpClosedOnLogin,
                         testing::Values(ChangeLoginCase{"Yes", false, IDYES, 1, 1, false, ""},
                                         ChangeLoginCase{"No", false, IDNO, 0, 1, true, ""},
                                         ChangeLoginCase{"Quiet", true, 0, 0, 0, false, "ERR:Login"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wf
