// The job's side of the protocol seam with a client of the test's own, not HTTP: the job asks the
// installed factory for the URL's protocol, makes the socket of the kind the client names, and
// hands that socket's events to the client.
#include "engine/protocol_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/async_socket.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "platform/message_box.h"
#include "res/strings.h"
#include "socket_test_support.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::CRecorder;
using test::LoopbackServer;
using test::ReadUntilFd;
using test::Spin;
using test::WriteAllFd;

// A one-line protocol on an FTP control socket: "SEND\r\n" asks for the file, which follows until
// the server closes the connection.
class CLineClient : public IProtocolClient {
  public:
    explicit CLineClient(IJobHost& job) : m_job(job) {}

    int SocketKind() const override { return kSockFtpControl; }
    void ResetForRequest() override { ++resets; }
    void OnConnected() override {
        ++connects;
        m_job.Socket()->SendAll("SEND\r\n");
    }
    void OnWritable() override { ++writables; }
    void OnBytes(const char* data, size_t n) override {
        received += n;
        m_job.OnBodyData(data, n);
    }
    bool CloseEndsBody() const override { return true; }
    ReadHints Hints() const override {
        ReadHints h;
        h.ftp = true;
        return h;
    }
    AnswerFacts Facts() const override { return {}; }

    int resets = 0;
    int connects = 0;
    int writables = 0;
    size_t received = 0;

  private:
    IJobHost& m_job;
};

class ProtocolSeamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_saved = ProtocolClients();
        ASSERT_TRUE(m_win.Create());
        SetMessageBoxHandler([](const MessageBoxRequest& r) { return DefaultAnswer(r.flags); });
        m_path = m_home.Root() + "/dl/file.bin";
    }
    void TearDown() override {
        m_job.reset();
        SetMessageBoxHandler(nullptr);
        SetProtocolClientFactory(m_saved);
    }
    // Only FTP has a client here: the line client.
    void InstallLineClient() {
        SetProtocolClientFactory(
            [this](WireProtocol protocol, IJobHost& job) -> std::unique_ptr<IProtocolClient> {
                m_asked.push_back(protocol);
                if (protocol != WireProtocol::Ftp) return nullptr;
                auto client = std::make_unique<CLineClient>(job);
                m_client = client.get();
                return client;
            });
    }
    void Start(const std::string& url) {
        m_item.SetURL(url);
        m_item.SetFile(m_path);
        m_job = std::make_unique<CWFInternet>(m_item, 0, false, 0);
        ASSERT_TRUE(m_job->CreateJob(m_win.GetSafeHwnd()));
        ASSERT_TRUE(m_job->Prepare());
        m_job->PostMessage(MSG_JOB_GO);
    }
    bool Ended() const {
        return m_win.Count(MSG_FILE_DONE) || m_win.Count(MSG_PAUSE_REQUEST) || m_win.Count(MSG_JOB_FATAL);
    }
    std::string FileBytes() const {
        std::ifstream in(m_item.LocalPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    ProtocolClientFactory m_saved;
    test::TempHome m_home;
    CRecorder m_win;
    DownloadItem m_item;
    std::unique_ptr<CWFInternet> m_job;
    std::string m_path;
    std::vector<WireProtocol> m_asked;
    CLineClient* m_client = nullptr;
};

TEST_F(ProtocolSeamTest, TheSocketEventsOfTheClientsKindReachIt) {
    InstallLineClient();
    const std::string body(70000, 'b');
    std::string asked;
    LoopbackServer server([&](int fd) {
        asked = ReadUntilFd(fd, "\r\n");
        WriteAllFd(fd, body);
    });
    Start("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin");
    ASSERT_TRUE(Spin([&] { return Ended(); }, 20000));
    server.Join();

    EXPECT_EQ(m_asked, std::vector<WireProtocol>{WireProtocol::Ftp});
    ASSERT_NE(m_client, nullptr);
    EXPECT_EQ(m_job->Client(), m_client);
    EXPECT_EQ(m_client->connects, 1);
    EXPECT_EQ(m_client->received, body.size());
    EXPECT_EQ(asked, "SEND\r\n");
    // The close ended the body: the file is complete, not lost.
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 1);
    EXPECT_TRUE(FileBytes() == body);
    EXPECT_EQ(m_item.Size(), static_cast<int64_t>(body.size()));
}

TEST_F(ProtocolSeamTest, AProtocolWithoutAClientStopsTheItemBeforeAnyConnection) {
    InstallLineClient();
    // http has no client in this factory.
    Start("http://127.0.0.1:9/file.bin");
    ASSERT_TRUE(Spin([&] { return Ended(); }, 20000));
    EXPECT_EQ(m_asked, std::vector<WireProtocol>{WireProtocol::Http});
    EXPECT_EQ(m_job->Client(), nullptr);
    EXPECT_EQ(m_job->Socket(), nullptr);
    EXPECT_EQ(m_win.Count(MSG_FILE_DONE), 0);
    EXPECT_EQ(m_job->LastErrorText(), LoadString(IDS_ERR_UNCLASSED));
}

}  // namespace
}  // namespace wf
