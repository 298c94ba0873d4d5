#include "support/job_driver.h"

#include "engine/connection_pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/job_messages.h"
#include "engine/proxy_settings.h"
#include "engine/receive_data.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/profile.h"

namespace wf::test {

namespace {

// The download window's one-second tick; here it only restarts the speed limit's count.
constexpr UINT_PTR kSecondTimer = 1;

int64_t MtimeNs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

LRESULT CJobWindow::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        SetTimer(kSecondTimer, 1000);
        return 0;
    }
    if (msg == WM_DESTROY) return 0;
    if (msg == WM_TIMER && wParam == kSecondTimer) {
        ResetBytesThisSecond();
        return 0;
    }
    m_msgs.push_back({GetSafeHwnd(), msg, wParam, lParam});
    return 0;
}

int CJobWindow::Count(UINT msg) const {
    int n = 0;
    for (const MSG& m : m_msgs) n += m.message == msg;
    return n;
}

std::vector<LPARAM> CJobWindow::States() const {
    std::vector<LPARAM> s;
    for (const MSG& m : m_msgs)
        if (m.message == MSG_JOB_STATE) s.push_back(m.lParam);
    return s;
}

bool CJobWindow::HasState(LPARAM code) const {
    for (LPARAM s : States())
        if (s == code) return true;
    return false;
}

bool SpinLoop(const std::function<bool()>& until, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!until()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        EventLoop::Instance().RunOnce(10);
    }
    return true;
}

VirtualTime::VirtualTime() {
    SetClock(&m_clock);
}

VirtualTime::~VirtualTime() {
    SetClock(nullptr);
}

bool VirtualTime::Run(const std::function<bool()>& until, int maxSeconds, int realMs) {
    // How long the loop must have had nothing to do before a second passes.
    constexpr int kIdleMs = 5;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    const uint64_t end = m_clock.m_tick + static_cast<uint64_t>(maxSeconds) * 1000;
    while (!until()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (EventLoop::Instance().RunOnce(kIdleMs) || (m_busy && m_busy())) continue;
        if (m_clock.m_tick >= end) return false;
        // A timer due within the second (a short delay before a lookup) fires when it is due.
        const int next = EventLoop::Instance().PollTimeoutMs();
        m_clock.Advance(next > 0 && next < 1000 ? static_cast<uint64_t>(next) : 1000);
    }
    return true;
}

JobDriver::JobDriver() {
    m_window.Create();
    m_jobs.SetItem(m_item, 0);
    SetMessageBoxHandler([this](const MessageBoxRequest& r) {
        m_boxes.push_back(r.text);
        if (m_boxWaitMs > 0) SpinLoop([] { return false; }, m_boxWaitMs);
        return m_answer ? m_answer : DefaultAnswer(r.flags);
    });
}

JobDriver::~JobDriver() {
    m_jobs.DestroyAll();
    // A connection kept open for a next item would reach into the next test.
    DropParkedConnection();
    SetMessageBoxHandler(nullptr);
    m_window.DestroyWindow();
    // Whatever the job left queued for windows that are gone now.
    for (int i = 0; i < 3; ++i) EventLoop::Instance().RunOnce(0);
}

bool JobDriver::Start(const std::string& url, const std::string& path, bool quiet) {
    m_item.SetURL(url);
    m_item.SetFile(path);
    return Restart(quiet);
}

bool JobDriver::Restart(bool quiet) {
    EndJob();
    m_window.m_msgs.clear();
    m_quiet = quiet;
    return m_jobs.Start(0, m_window.GetSafeHwnd(), quiet) == CConnectionSet::StartResult::Started;
}

void JobDriver::EndJob() {
    m_jobs.DestroyAll();
}

bool JobDriver::Ended(bool orStopped) const {
    const CJobWindow& w = m_window;
    if (w.Count(MSG_FILE_DONE) || w.Count(MSG_PAUSE_REQUEST) || w.Count(MSG_JOB_FATAL) ||
        w.Count(MSG_NEED_LOGIN))
        return true;
    // A loss the job does not retry leaves it idle with nothing more to say; one it retries has it
    // waiting in the busy state until the request starts again.
    const CWFInternet* job = m_jobs.Job(0);
    if (!orStopped || !w.Count(MSG_JOB_STOPPED) || !job || job->IsBusy()) return false;
    const std::vector<LPARAM> states = w.States();
    return states.empty() || states.back() != kStateBusyWait;
}

bool JobDriver::RunToEnd(int ms, bool orStopped) {
    bool ended = SpinLoop([&] { return Ended(orStopped); }, ms);
    for (int i = 0; i < 5; ++i) EventLoop::Instance().RunOnce(10);
    return ended;
}

bool JobDriver::RunToEnd(VirtualTime& time, int maxSeconds, bool orStopped) {
    bool ended = time.Run([&] { return Ended(orStopped); }, maxSeconds);
    for (int i = 0; i < 5; ++i) EventLoop::Instance().RunOnce(10);
    return ended;
}

void SetSetting(const std::string& name, int value) {
    CProfile::User().WriteInt("SharedConfig", name, value);
}

void SetSetting(const std::string& name, const std::string& value) {
    CProfile::User().WriteString("SharedConfig", name, value);
}

void SetPasswordSetting(const std::string& name, const std::string& password) {
    WriteStoredPassword(name, password);
}

bool MakeRandomFile(const std::string& path, int64_t bytes, uint64_t seed) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // xorshift64*: fast enough that a gigabyte costs about a second, and never the same block twice.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    bool ok = true;
    for (int64_t left = bytes; left > 0 && ok;) {
        for (uint64_t& w : block) {
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            w = x * 0x2545F4914F6CDD1Dull;
        }
        size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size() * 8)));
        const char* p = reinterpret_cast<const char*>(block.data());
        for (size_t done = 0; done < n;) {
            ssize_t w = ::write(fd, p + done, n - done);
            if (w <= 0) {
                ok = false;
                break;
            }
            done += static_cast<size_t>(w);
        }
        left -= static_cast<int64_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

namespace {

// Compares the first `count` bytes of two open files; -1 for all of them.
bool SameBytes(int a, int b, int64_t count) {
    std::vector<char> x(1 << 20), y(1 << 20);
    int64_t left = count;
    for (;;) {
        size_t want = x.size();
        if (count >= 0) {
            if (left == 0) return true;
            want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(want)));
        }
        ssize_t n = ::read(a, x.data(), want);
        if (n < 0) return false;
        size_t got = 0;
        while (got < static_cast<size_t>(n)) {
            ssize_t m = ::read(b, y.data() + got, static_cast<size_t>(n) - got);
            if (m <= 0) return false;
            got += static_cast<size_t>(m);
        }
        if (n == 0) return count < 0 ? ::read(b, y.data(), 1) == 0 : false;
        if (std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) return false;
        left -= n;
    }
}

bool CompareFiles(const std::string& a, const std::string& b, bool prefix) {
    int64_t la = FileLength(a), lb = FileLength(b);
    if (la < 0 || lb < 0 || (prefix ? la > lb : la != lb)) return false;
    int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0 && SameBytes(fa, fb, prefix ? la : -1);
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

}  // namespace

bool SameFiles(const std::string& a, const std::string& b) {
    return CompareFiles(a, b, false);
}

bool IsPrefixOf(const std::string& path, const std::string& source) {
    return CompareFiles(path, source, true);
}

int64_t FileLength(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

FolderListing ListFolder(const std::string& root) {
    FolderListing out;
    std::error_code ec;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        FileStamp stamp;
        stamp.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        stamp.mtimeNs = S_ISDIR(st.st_mode) ? 0 : MtimeNs(st);
        out[fs::relative(it->path(), root, ec).string() + (S_ISDIR(st.st_mode) ? "/" : "")] = stamp;
    }
    return out;
}

std::vector<std::string> ChangedPaths(const FolderListing& before, const FolderListing& after) {
    std::vector<std::string> changed;
    for (const auto& [path, stamp] : after) {
        auto it = before.find(path);
        if (it == before.end() || !(it->second == stamp)) changed.push_back(path);
    }
    for (const auto& [path, stamp] : before)
        if (!after.count(path)) changed.push_back(path);
    return changed;
}

}  // namespace wf::test
