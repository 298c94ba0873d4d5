// wf-fetch URL OUT [--limit KBPS]
//
// Downloads one URL into OUT with one transfer job on the event loop, headless: the engine as the
// download benchmark measures it. No questions are asked (the job runs quiet, errors end the run);
// the user's own settings apply, as they do for the program. Exits 0 when the file is complete,
// 1 when the download failed, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/connection_set.h"
#include "engine/job_log.h"
#include "engine/job_messages.h"
#include "engine/receive_data.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "platform/event_loop.h"
#include "platform/window.h"
#include "protocols/protocol_factory.h"

namespace {

using namespace wf;

// The download window's part: ends the run when the job is done or gives up, and restarts the speed
// limit's count every second. The job itself lives in a connection set, as the window's do.
class CFetchWindow : public CWindow {
  public:
    LRESULT WindowProc(UINT msg, WPARAM, LPARAM) override {
        switch (msg) {
            case WM_CREATE:
                SetTimer(kSecond, 1000);
                break;
            case WM_TIMER:
                ResetBytesThisSecond();
                break;
            case MSG_FILE_DONE:
                m_done = true;
                EventLoop::Instance().PostQuit(0);
                break;
            case MSG_JOB_FATAL:
            case MSG_PAUSE_REQUEST:
                EventLoop::Instance().PostQuit(1);
                break;
            default:
                break;
        }
        return 0;
    }
    bool Done() const { return m_done; }

  private:
    static constexpr UINT_PTR kSecond = 1;
    bool m_done = false;
};

int Usage() {
    std::fprintf(stderr, "usage: wf-fetch URL OUT [--limit KBPS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) return Usage();
    const std::string url = argv[1];
    std::error_code ec;
    // A bare name would go to the default download folder; OUT is meant where it is written.
    const std::string out = std::filesystem::absolute(argv[2], ec).string();
    if (ec || out.empty()) return Usage();
    if (argc == 5) {
        if (std::string(argv[3]) != "--limit") return Usage();
        char* end = nullptr;
        long long kbps = std::strtoll(argv[4], &end, 10);
        if (!end || *end || kbps <= 0) return Usage();
        SetSpeedLimit(kbps * 1024);
    }

    InstallProtocolClients();
    CFetchWindow window;
    if (!window.Create()) return 1;
    DownloadItem item;
    item.SetURL(url);
    item.SetFile(out);
    if (item.Url().empty()) {
        std::fprintf(stderr, "wf-fetch: the URL was refused\n");
        return 2;
    }
    CConnectionSet jobs;
    jobs.SetItem(item, 0);
    const CConnectionSet::StartResult started = jobs.Start(0, window.GetSafeHwnd(), true);
    if (started == CConnectionSet::StartResult::NotCreated) return 1;
    if (started == CConnectionSet::StartResult::Started) EventLoop::Instance().Run();
    const bool complete = window.Done() || item.IsFinished();
    if (!complete) {
        const std::string& error = jobs.Job(0)->LastErrorText();
        std::fprintf(stderr, "wf-fetch: %s not complete%s%s\n", MaskUrlPasswords(url).c_str(),
                     error.empty() ? "" : ": ", error.c_str());
    }
    jobs.DestroyAll();
    return complete ? 0 : 1;
}
