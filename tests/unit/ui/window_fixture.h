// The download window under test: a small file server on 127.0.0.1 and a fixture holding a list,
// its saver, an in-memory view and hooks that record the questions and what was opened.
#pragma once
#include <gtest/gtest.h>

#include "ui/download_window.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/ini_store.h"
#include "app/startup.h"
#include "engine/receive_data.h"
#include "engine/transfer_job.h"
#include "list/download_list.h"
#include "list/list_saver.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "platform/shell.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "ui/term/term_download_view.h"
#include "unit/engine/socket_test_support.h"
#include "util/encoding.h"
#include "util/md5.h"

namespace wf {
namespace test {

// Serves files by path on 127.0.0.1, one connection after the other, each closed after its answer.
// With holdOpen the server waits for the client to close first: a close right after the answer lets
// the client drain a file that fits in the socket buffers at once, whatever its speed limit.
class FileServer {
  public:
    // login ("user:password"): every file asks for this Basic login with a 401 until a request
    // carries it.
    explicit FileServer(std::map<std::string, std::string> files, bool holdOpen = false,
                        std::string login = "")
        : m_files(std::move(files)), m_login(std::move(login)), m_holdOpen(holdOpen) {
        m_listen = ListenOnLoopback(8, m_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                if (!WaitReadable(m_listen, 200)) continue;
                int fd = AcceptWithin(m_listen, 0);
                if (fd < 0) return;
                SetTimeouts(fd, 10);
                Serve(fd);
                if (m_holdOpen) {
                    char sink[4096];
                    while (RecvSome(fd, sink, sizeof sink) > 0) {
                    }
                }
                ShutdownWrite(fd);
                CloseSocket(fd);
            }
        });
    }
    ~FileServer() {
        m_stop = true;
        ShutdownBoth(m_listen);
        if (m_thread.joinable()) m_thread.join();
        CloseSocket(m_listen);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int Requests() const { return m_requests; }
    // The offset each request asked for with "Range: bytes=N-" (-1 without a Range), in order.
    std::vector<int64_t> Ranges() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_ranges;
    }

  private:
    void Serve(int fd) {
        std::string request = ReadUntilFd(fd, "\r\n\r\n");
        ++m_requests;
        const size_t range = request.find("Range: bytes=");
        const int64_t from = range == std::string::npos ? -1 : std::atoll(request.c_str() + range + 13);
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_ranges.push_back(from);
        }
        size_t a = request.find(' ');
        size_t b = request.find(' ', a + 1);
        std::string path = a == std::string::npos ? "" : request.substr(a + 1, b - a - 1);
        auto it = m_files.find(path);
        if (!m_login.empty() &&
            request.find("Authorization: Basic " + Base64Encode(m_login) + "\r\n") == std::string::npos) {
            WriteAllFd(fd,
                       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\n"
                       "Content-Length: 0\r\n\r\n");
            return;
        }
        if (it == m_files.end()) {
            WriteAllFd(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const std::string& body = it->second;
        if (from > 0 && from < static_cast<int64_t>(body.size())) {
            // A resumed request gets the rest, as web servers answer it.
            WriteAllFd(fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                               "-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                               "\r\nContent-Length: " + std::to_string(body.size() - from) + "\r\n\r\n" +
                               body.substr(static_cast<size_t>(from)));
            return;
        }
        WriteAllFd(fd,
                   "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    std::map<std::string, std::string> m_files;
    std::string m_login;
    bool m_holdOpen = false;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    mutable std::mutex m_mutex;
    std::vector<int64_t> m_ranges;
    std::thread m_thread;
};

inline std::string Bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 251);
    return s;
}

class DownloadWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetProcessQuiet(false);
        SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            m_boxes.push_back(r.text);
            return DefaultAnswer(r.flags);
        });
        SetDesktopOpener([this](const std::string& what) {
            m_opened.push_back(what);
            return true;
        });
        m_dir = m_home.Root() + "/dl/";
        std::filesystem::create_directories(m_dir);
        m_list = std::make_unique<DownloadList>(m_home.Root() + "/list.data");
        m_list->CreateItems();
        m_saver = std::make_unique<CListSaver>(*m_list);
        m_context.settings = std::make_unique<IniStore>();
        m_context.closeWhenDone = true;
    }
    void TearDown() override {
        m_window.reset();
        m_saver.reset();
        SetMessageBoxHandler(nullptr);
        SetDesktopOpener(nullptr);
        SetProcessQuiet(false);
        SetSpeedLimit(0);
    }
    DownloadItem& AddItem(int slot, const std::string& url, const std::string& md5 = "") {
        DownloadItem& item = *m_list->Item(slot);
        item.SetURL(url);
        item.SetFile(m_dir);
        if (!md5.empty()) item.SetChecksum(md5);
        return item;
    }
    // Opens the window and runs the loop until it has closed itself.
    bool Run(int ms = 20000) {
        m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
        if (!m_window->Open() && !m_window->Ended()) return false;
        return Spin([&] { return m_window->Ended(); }, ms);
    }
    bool BoxSaid(const std::string& words) const {
        for (const std::string& b : m_boxes)
            if (b.find(words) != std::string::npos) return true;
        return false;
    }

    test::TempHome m_home;
    std::string m_dir;
    std::unique_ptr<DownloadList> m_list;
    std::unique_ptr<CListSaver> m_saver;
    RunContext m_context;
    CViewState m_view;
    std::unique_ptr<CTermDownloadView> m_termView;  // declared before the window, destroyed after it
    std::unique_ptr<CWayfetchDlg> m_window;
    std::vector<std::string> m_boxes;
    std::vector<std::string> m_opened;
};

}  // namespace test
}  // namespace wf
