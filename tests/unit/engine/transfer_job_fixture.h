// The transfer job's test fixture: a scripted HTTP server on 127.0.0.1 that keeps every request,
// and a job on an item of its own, driven to its end through a recording window.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/receive_data.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "protocols/http/http_client.h"
#include "socket_test_support.h"
#include "support/temp_home.h"

// A named namespace: the fixture is one type for every test file that uses it.
namespace wf::jobtest {

using test::CRecorder;
using test::ReadUntilFd;
using test::Spin;
using test::WriteAllFd;

inline std::string Bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return s;
}

// The offset a request asks for with "Range: bytes=N-", or -1 without a Range.
inline int64_t RangeOf(const std::string& request) {
    size_t at = request.find("Range: bytes=");
    return at == std::string::npos ? -1 : std::stoll(request.substr(at + 13));
}

// A server on 127.0.0.1 that serves one connection after the other, each by the script for its
// number, and keeps every request it read. A script gets the connection and its number.
class ScriptServer {
  public:
    using Script = std::function<void(int fd, int index)>;
    explicit ScriptServer(Script script, int connections = 4) {
        m_listen = test::ListenOnLoopback(8, m_port);
        m_thread = std::thread([this, script, connections] {
            for (int i = 0; i < connections && !m_stop; ++i) {
                int fd = test::AcceptWithin(m_listen, 20000, &m_stop);
                if (fd < 0) return;
                test::SetTimeouts(fd, 10);
                m_accepted++;
                script(fd, i);
                test::ShutdownWrite(fd);
                test::CloseSocket(fd);
            }
        });
    }
    ~ScriptServer() {
        m_stop = true;
        test::ShutdownBoth(m_listen);
        if (m_thread.joinable()) m_thread.join();
        test::CloseSocket(m_listen);
    }
    uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path = "/file.bin") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Reads one request and keeps it.
    std::string Request(int fd) {
        std::string r = ReadUntilFd(fd, "\r\n\r\n");
        std::lock_guard<std::mutex> g(m_mutex);
        m_requests.push_back(r);
        return r;
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_requests;
    }
    int Accepted() const { return m_accepted; }

  private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// Answers a request for the bytes of body from the offset it asks, as a 206 (or 200 without Range).
inline void ServeRange(ScriptServer& server, int fd, const std::string& body) {
    int64_t from = RangeOf(server.Request(fd));
    if (from < 0) {
        WriteAllFd(fd,
                   "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return;
    }
    if (from >= static_cast<int64_t>(body.size())) {  // as web servers answer a start past the end
        WriteAllFd(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                           std::to_string(body.size()) + "\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    std::string part = body.substr(static_cast<size_t>(from));
    WriteAllFd(fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                       std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                       "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part);
}

class TransferJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_win.Create());
        SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            m_boxes.push_back(r.text);
            return m_answer ? m_answer : DefaultAnswer(r.flags);
        });
        Setting("BusyPause", 1);
        SetZeroRangeOff(false);
        SetProcessQuiet(false);
        m_path = m_home.Root() + "/dl/file.bin";
    }
    void TearDown() override {
        m_job.reset();
        SetMessageBoxHandler(nullptr);
        SetZeroRangeOff(false);
        SetSpeedLimit(0);
    }
    void Setting(const std::string& name, int value) {
        CProfile::User().WriteInt("SharedConfig", name, value);
    }

    void Start(const std::string& url, bool quiet = false) {
        m_item.SetURL(url);
        m_item.SetFile(m_path);
        m_job = std::make_unique<CWFInternet>(m_item, 0, quiet, 0);
        ASSERT_TRUE(m_job->CreateJob(m_win.GetSafeHwnd()));
        ASSERT_TRUE(m_job->Prepare());
        m_job->PostMessage(MSG_JOB_GO);
    }
    bool Ended() const {
        return m_win.Count(MSG_FILE_DONE) || m_win.Count(MSG_PAUSE_REQUEST) || m_win.Count(MSG_JOB_FATAL);
    }
    // Until the job reports its end; then what it posted on the way is delivered too.
    bool RunToEnd(int ms = 20000) {
        bool ended = Spin([&] { return Ended(); }, ms);
        for (int i = 0; i < 5; ++i) EventLoop::Instance().RunOnce(10);
        return ended;
    }
    // The item's file, wherever a redirect put it.
    std::string FileBytes() const { return BytesOf(m_item.LocalPath()); }
    static std::string BytesOf(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void WriteFile(const std::string& bytes) {
        std::filesystem::create_directories(m_home.Root() + "/dl");
        std::ofstream(m_path, std::ios::binary) << bytes;
    }
    std::vector<LPARAM> States() const {
        std::vector<LPARAM> s;
        for (const MSG& m : m_win.m_msgs)
            if (m.message == MSG_JOB_STATE) s.push_back(m.lParam);
        return s;
    }
    bool HasState(LPARAM code) const {
        for (LPARAM s : States())
            if (s == code) return true;
        return false;
    }

    test::TempHome m_home;
    CRecorder m_win;
    DownloadItem m_item;
    std::unique_ptr<CWFInternet> m_job;
    std::vector<std::string> m_boxes;
    int m_answer = 0;
    std::string m_path;
};

}  // namespace wf::jobtest
