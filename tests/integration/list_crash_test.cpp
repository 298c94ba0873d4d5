// Crash safety of list saving: a process saving a list of 100 items in a loop is killed with SIGKILL
// at random moments. After every kill the list file must hold one whole generation, the last one the
// child reported or the one it was saving, never a mix, an empty list or missing items.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/temp_home.h"

namespace wf {
namespace {

const std::string kChild = std::string(WF_BUILD_DIR) + "/tests/list_crash_child";

// Keep in step with Body in list_crash_child.cpp.
std::string ExpectedBody(int slot, long gen) {
    std::string g = std::to_string(gen), s = std::to_string(slot);
    return "TIME=\r\nURL=http://127.0.0.1/g" + g + "/file" + s + ".bin\r\nFile=/d/file" + s +
           ".bin.Wayfetch\r\nStart=" + std::to_string(gen * 1000 + slot) + "\r\nDesc=" +
           std::string(static_cast<size_t>((gen * 7 + slot) % 50), static_cast<char>('a' + slot % 26)) +
           "\r\nGen=" + g + "\r\nUpload=0\r\n\r\n";
}

std::string ExpectedList(long gen) {
    std::string text;
    for (int slot = 0; slot < 100; ++slot) {
        char header[16];
        std::snprintf(header, sizeof header, "[%04i]\r\n", slot);
        text += header + ExpectedBody(slot, gen) + std::string(230, ' ') + "\r\n";
    }
    return text;
}

// What the file holds, in words, for a failure message.
std::string Describe(const std::string& text) {
    size_t sections = 0;
    for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1)) ++sections;
    if (text.rfind("[", 0) == 0) ++sections;
    std::string gens;
    for (size_t at = text.find("Gen="); at != std::string::npos && gens.size() < 200;
         at = text.find("Gen=", at + 1))
        gens += text.substr(at + 4, text.find('\r', at) - at - 4) + " ";
    return std::to_string(text.size()) + " bytes, " + std::to_string(sections) + " sections, generations " +
           gens;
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
    auto killAt = SteadyClock::now() + std::chrono::milliseconds(killAfterMs < 0 ? 60000 : killAfterMs);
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
    test::TempHome home;
    std::string tmpl = home.Root() + "/state-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl;
    const std::string listPath = folder + "/Prog.data";
    const std::string backupPath = folder + "/Prog.d000";  // would mean an interrupted save to the reader

    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> killAfter(0, 40);

    long onDisk = 0;  // the generation the file is known to hold; 0 = no file yet
    int killedWhileWriting = 0;
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> leftBefore = LeftoverFiles(folder, "Prog.data");
        ChildRun run = RunChild(listPath, onDisk + 1, killAfter(rng));
        ASSERT_EQ(run.status, 128 + SIGKILL) << "round " << round << ": the child ended by itself";
        // The last generation known saved, and the one being saved when the kill came.
        long last = run.lastReported >= 0 ? run.lastReported : onDisk;
        std::string text;
        bool exists = ReadWholeFile(listPath, text);
        if (!exists) {
            ASSERT_EQ(last, 0) << "round " << round << ": the list file is gone";
            continue;
        }
        if (text == ExpectedList(last)) {
            onDisk = last;
        } else if (text == ExpectedList(last + 1)) {
            onDisk = last + 1;
        } else {
            FAIL() << "round " << round << ": expected generation " << last << " or " << last + 1
                   << ", found " << Describe(text);
        }
        ASSERT_FALSE(FileExists(backupPath)) << "round " << round;
        // A temporary file left over means the kill came while the new list was being written.
        for (const auto& name : LeftoverFiles(folder, "Prog.data"))
            if (std::find(leftBefore.begin(), leftBefore.end(), name) == leftBefore.end())
                ++killedWhileWriting;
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
    std::string text;
    ASSERT_TRUE(ReadWholeFile(listPath, text));
    EXPECT_EQ(text, ExpectedList(onDisk + 3));
    EXPECT_TRUE(LeftoverFiles(folder, "Prog.data").empty());
}

}  // namespace
}  // namespace wf
