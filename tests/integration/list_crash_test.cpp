// Crash safety of list saving: a process saving a real list of 100 items in a loop is killed with
// SIGKILL at random moments. After every kill a fresh list loading the file must get all 100 items of
// one generation, the last one the child reported or the one it was saving, never a mix of the two, an
// empty list or missing items.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "list/download_item.h"
#include "list/download_list.h"
#include "platform/fs.h"
#include "support/temp_home.h"

namespace wf {
namespace {

const std::string kChild = std::string(WF_BUILD_DIR) + "/tests/list_crash_child";
constexpr int kItems = DownloadList::kSavedSlots;

// The values the child gives an item, and what a loaded item holds of them.
struct ItemValues {
    std::string url, file, description;
    int64_t size = 0, done = 0;
    bool finished = false;
    bool operator==(const ItemValues&) const = default;
};

// Keep in step with FillItem in list_crash_child.cpp.
ItemValues ExpectedItem(const std::string& listPath, int slot, long gen) {
    const std::string g = std::to_string(gen), s = std::to_string(slot);
    ItemValues v;
    v.url = "http://127.0.0.1/g" + g + "/file" + s + ".bin";
    v.file = listPath + ".files/g" + g + "/file" + s + ".bin.Wayfetch";
    v.description =
        std::string(static_cast<size_t>((gen * 7 + slot) % 50), static_cast<char>('a' + slot % 26));
    v.size = 1000000 + gen * 1000 + slot;
    v.done = gen * 13 + slot;
    v.finished = true;
    return v;
}

ItemValues ValuesOf(const DownloadItem& item) {
    ItemValues v;
    v.url = item.RawUrl();
    v.file = item.RawLocalPath();
    v.description = item.Text(TextField::Description);
    v.size = item.Size();
    v.done = item.DoneCount();
    v.finished = item.IsFinished();
    return v;
}

std::string Describe(const ItemValues& v) {
    return "URL \"" + v.url + "\", file \"" + v.file + "\", " + std::to_string(v.description.size()) +
           "-character description, size " + std::to_string(v.size) + ", done " + std::to_string(v.done) +
           (v.finished ? ", finished" : "");
}

// Loads the list file into a fresh list. All 100 items must be whole and of one of the candidate
// generations, the same for every item. Returns that generation, or -1 with what was wrong in error.
long LoadWholeGeneration(const std::string& listPath, std::initializer_list<long> candidates,
                         std::string& error) {
    error.clear();
    DownloadList list(listPath);
    if (!list.LoadList()) {
        error = "LoadList failed";
        return -1;
    }
    long listGen = -1;
    int firstSlot = -1;
    int problems = 0;
    auto report = [&](const std::string& what) {
        if (++problems <= 5) error += what + "; ";
    };
    for (int slot = 0; slot < kItems; ++slot) {
        const DownloadItem* item = list.Item(slot);
        if (!item || item->RawUrl().empty()) {
            report("item " + std::to_string(slot) + " is missing");
            continue;
        }
        const ItemValues got = ValuesOf(*item);
        long gen = -1;
        for (long candidate : candidates)
            if (candidate > 0 && got == ExpectedItem(listPath, slot, candidate)) gen = candidate;
        if (gen < 0) {
            report("item " + std::to_string(slot) + " is of no expected generation: " + Describe(got));
        } else if (listGen < 0) {
            listGen = gen;
            firstSlot = slot;
        } else if (gen != listGen) {
            report("a mix: item " + std::to_string(firstSlot) + " is of generation " +
                   std::to_string(listGen) + ", item " + std::to_string(slot) + " of generation " +
                   std::to_string(gen));
        }
    }
    // Slot 100 is never saved; nothing may turn up there or beyond.
    const DownloadItem* extra = list.Item(kItems);
    if (extra && !extra->RawUrl().empty()) report("slot 100 holds an item");
    if (problems > 5) error += std::to_string(problems - 5) + " more problems";
    return problems == 0 ? listGen : -1;
}

struct ChildRun {
    long lastReported = -1;  // -1: the child reported nothing
    int status = 0;
};

// Starts the child at firstGen, kills it after killAfterMs (never when killAfterMs < 0) and collects
// the generations it reported.
ChildRun RunChild(const std::string& listPath, long firstGen, int killAfterMs, long count = -1) {
    ChildRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        std::string gen = std::to_string(firstGen), n = std::to_string(count);
        std::vector<char*> args = {const_cast<char*>(kChild.c_str()), const_cast<char*>(listPath.c_str()),
                                   gen.data()};
        if (count >= 0) args.push_back(n.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    using SteadyClock = std::chrono::steady_clock;
    // Until the child says it is ready the clock is only a deadline; then the kill delay starts.
    auto killAt = SteadyClock::now() + std::chrono::milliseconds(60000);
    bool ready = false;
    std::string got;
    bool killed = false;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(killAt - SteadyClock::now()).count();
        if (!killed && left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
        }
        pollfd p{fds[0], POLLIN, 0};
        poll(&p, 1, killed ? 1000 : static_cast<int>(std::max<long long>(left, 0)));
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;  // the child is gone (its end of the pipe closed)
        got.append(buf, static_cast<size_t>(n));
        if (!ready && got.find("ready\n") != std::string::npos) {
            ready = true;
            got.erase(0, got.find("ready\n") + 6);
            if (killAfterMs >= 0) killAt = SteadyClock::now() + std::chrono::milliseconds(killAfterMs);
        }
    }
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    size_t end = got.rfind('\n');
    if (end != std::string::npos && end > 0) {
        size_t start = got.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        run.lastReported = std::atol(got.substr(start, end - start).c_str());
    }
    return run;
}

std::vector<std::string> LeftoverFiles(const std::string& folder, const std::string& listName) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name != listName) names.push_back(name);
    }
    return names;
}

TEST(ListCrash, AKilledSaverLeavesTheLastOrThePreviousListWhole) {
    ASSERT_TRUE(FileExists(kChild)) << kChild;
    // The child inherits this home: its lock files and profile stay in here.
    test::TempHome home;
    std::string tmpl = home.Root() + "/state-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl;
    const std::string listPath = folder + "/Prog.data";
    // Either would mean the reader took the file for an interrupted save.
    const std::string backupPath = ListBackupPath(listPath, "000");
    const std::string damagedPath = ListBackupPath(listPath, "001");

    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> killAfter(0, 40);

    long onDisk = 0;  // the generation the file is known to hold; 0 = no file yet
    int killedWhileWriting = 0;
    // On a slow machine (a sanitizer build under load) a kill within 40 ms may come before the first
    // save has even begun; every round that saw no save at all gives the next ones more time.
    int slackMs = 0;
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> leftBefore = LeftoverFiles(folder, "Prog.data");
        const long onDiskBefore = onDisk;
        const int killedBefore = killedWhileWriting;
        ChildRun run = RunChild(listPath, onDisk + 1, killAfter(rng) + slackMs);
        ASSERT_EQ(run.status, 128 + SIGKILL) << "round " << round << ": the child ended by itself";
        // The last generation known saved, and the one being saved when the kill came.
        long last = run.lastReported >= 0 ? run.lastReported : onDisk;
        ASSERT_FALSE(FileExists(backupPath)) << "round " << round;
        if (!FileExists(listPath)) {
            ASSERT_EQ(last, 0) << "round " << round << ": the list file is gone";
            if (LeftoverFiles(folder, "Prog.data").size() == leftBefore.size())
                slackMs = std::min(slackMs + 10, 2000);
            continue;
        }
        std::string error;
        long gen = LoadWholeGeneration(listPath, {last, last + 1}, error);
        ASSERT_GT(gen, 0) << "round " << round << ": expected all items of generation " << last << " or "
                          << last + 1 << ": " << error;
        onDisk = gen;
        ASSERT_FALSE(FileExists(damagedPath)) << "round " << round;
        // A temporary file left over means the kill came while the new list was being written.
        for (const auto& name : LeftoverFiles(folder, "Prog.data"))
            if (std::find(leftBefore.begin(), leftBefore.end(), name) == leftBefore.end())
                ++killedWhileWriting;
        if (onDisk == onDiskBefore && killedWhileWriting == killedBefore)
            slackMs = std::min(slackMs + 10, 2000);
    }
    std::printf("%ld generations saved; %d of 200 kills came while a list was being written\n", onDisk,
                killedWhileWriting);
    // Kills in the middle of writing are the point of the test; many rounds see one.
    EXPECT_GT(killedWhileWriting, 0);
    EXPECT_GT(onDisk, 0);

    // A saver that runs to the end tidies what the killed ones left behind.
    ChildRun finish = RunChild(listPath, onDisk + 1, -1, 3);
    ASSERT_EQ(finish.status, 0);
    EXPECT_EQ(finish.lastReported, onDisk + 3);
    std::string error;
    EXPECT_EQ(LoadWholeGeneration(listPath, {onDisk + 3}, error), onDisk + 3) << error;
    EXPECT_TRUE(LeftoverFiles(folder, "Prog.data").empty());
}

}  // namespace
}  // namespace wf
