// Drives transfer job 0 the way the download window will: a small window that receives and records
// what the job sends, resets the process-wide byte count every second (the speed limit's clock), and
// answers the job's questions with a recorded answer. Plus the file helpers the end-to-end tests
// share: large source files, byte-for-byte comparison and folder listings.
//
//   wf::test::TempHome home;               // the job reads its settings from the private profile
//   wf::test::JobDriver driver;
//   ASSERT_TRUE(driver.Start(url, home.Root() + "/dl/file.bin"));
//   ASSERT_TRUE(driver.RunToEnd());
//   EXPECT_EQ(driver.Window().Count(MSG_FILE_DONE), 1);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/connection_set.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace wf::test {

// The stand-in for the download window: keeps every message it gets.
class CJobWindow : public CWindow {
  public:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    int Count(UINT msg) const;
    // The state codes of the MSG_JOB_STATE messages, in order.
    std::vector<LPARAM> States() const;
    bool HasState(LPARAM code) const;

    std::vector<MSG> m_msgs;
};

// Runs the event loop in short passes until `until` holds (true) or `ms` have gone by (false).
bool SpinLoop(const std::function<bool()>& until, int ms);

// Time that passes only when the test lets it: while it lives, the clock of every timer (the job's
// one-second tick, its countdowns, its restarts) is a manual one, and Run moves it on by a second
// (or only up to the next timer, when one is due sooner) each time the loop has had nothing to do
// for a moment. Minutes of time-outs and busy waits pass
// in a fraction of a second of real time, while sockets and servers run as fast as they can.
class VirtualTime {
  public:
    VirtualTime();
    ~VirtualTime();
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    // Until `until` holds (true), or `maxSeconds` of virtual time or `realMs` of real time went by.
    bool Run(const std::function<bool()>& until, int maxSeconds, int realMs = 60000);
    // No time passes while busy() holds (a server in the middle of an answer).
    void HoldWhile(std::function<bool()> busy) { m_busy = std::move(busy); }
    // Virtual seconds passed so far.
    int64_t Seconds() const { return static_cast<int64_t>(m_clock.m_tick / 1000); }

  private:
    ManualClock m_clock;
    std::function<bool()> m_busy;
};

class JobDriver {
  public:
    JobDriver();
    ~JobDriver();
    JobDriver(const JobDriver&) = delete;
    JobDriver& operator=(const JobDriver&) = delete;

    // The item the jobs work on (an item on its own, outside any list).
    DownloadItem& Item() { return m_item; }
    CJobWindow& Window() { return m_window; }
    // The current job; only valid after Start or Restart.
    CWFInternet& Job() { return *m_jobs.Job(0); }
    bool HasJob() const { return m_jobs.Job(0) != nullptr; }

    // The item gets url and path; then job 0 is made, prepared and told to go. False when the job
    // could not be made or prepare found nothing to fetch.
    bool Start(const std::string& url, const std::string& path, bool quiet = false);
    // The current job goes (as when the program ends) and a new one starts on the same item, from
    // what is on disk; the window's record starts afresh.
    bool Restart(bool quiet = false);
    // Ends the current job, as closing the download window does.
    void EndJob();

    // Until the job reports its end (file done, a pause request, a fatal error, or a login the
    // window is to ask for; with orStopped also a connection lost for good); then what it posted
    // on the way is delivered.
    bool RunToEnd(int ms = 60000, bool orStopped = false);
    // The same on virtual time: false when the end did not come within maxSeconds of it.
    bool RunToEnd(VirtualTime& time, int maxSeconds, bool orStopped = false);
    bool Ended(bool orStopped = false) const;

    // The answer to every question (0: the default button), and the texts asked so far.
    void SetAnswer(int answer) { m_answer = answer; }
    // Each box runs the event loop for this long before it is answered, as a box on screen does
    // while it waits for the user: what the job's connection does meanwhile reaches the job.
    void SetBoxWait(int ms) { m_boxWaitMs = ms; }
    const std::vector<std::string>& Boxes() const { return m_boxes; }

  private:
    CJobWindow m_window;
    DownloadItem m_item;
    CConnectionSet m_jobs;  // the job is connection 0, as in the download window
    bool m_quiet = false;
    int m_answer = 0;
    int m_boxWaitMs = 0;
    std::vector<std::string> m_boxes;
};

// ---- Settings of the private profile ("SharedConfig") ----
void SetSetting(const std::string& name, int value);
void SetSetting(const std::string& name, const std::string& value);
// A stored (scrambled) password setting such as "ProxyHttpLoginPass".
void SetPasswordSetting(const std::string& name, const std::string& password);

// ---- Files ----

// Writes `bytes` pseudo-random bytes from `seed` to path; false when it cannot.
bool MakeRandomFile(const std::string& path, int64_t bytes, uint64_t seed);
// True when both files exist and hold the same bytes.
bool SameFiles(const std::string& a, const std::string& b);
// True when the file at path holds exactly the first bytes of the file at source.
bool IsPrefixOf(const std::string& path, const std::string& source);
// Length of a regular file, -1 when there is none.
int64_t FileLength(const std::string& path);

// Every file under root (relative path -> size and modification time in ns), links not followed.
struct FileStamp {
    int64_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};
using FolderListing = std::map<std::string, FileStamp>;
FolderListing ListFolder(const std::string& root);
// The relative paths that are new, gone or changed between two listings.
std::vector<std::string> ChangedPaths(const FolderListing& before, const FolderListing& after);

}  // namespace wf::test
