// Syncs held back while a fresh run has nothing to lose: which writes wait, and what the end of
// that time puts on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace wf {
namespace {

std::vector<std::string>& Synced() {
    static std::vector<std::string> synced;
    return synced;
}

void Record(const std::string& path) {
#ifdef _WIN32
    // Windows makes a rename durable with the rename itself: folders are not synced there.
    if (IsFolder(path)) return;
#endif
    Synced().push_back(path);
}

struct Case {
    const char* name;
    std::vector<std::string> before;   // files that exist when the time starts
    std::vector<std::string> written;  // written in order while it lasts
    std::vector<std::string> removed;  // removed before it ends
    std::vector<std::string> syncedAtOnce;
    std::vector<std::string> syncedAtEnd;  // "/" names the folder
    bool held = false;                     // written under a CHeldSyncs, without the deferred time
};

TEST(DeferredSyncs, OnlyWhatHeldNothingWaitsAndTheEndSyncsEachOnce) {
    const std::vector<Case> cases = {
        {"a new file waits, then it and its folder are synced", {}, {"list"}, {}, {}, {"list", "/"}},
        {"a file that held something is synced at once", {"profile"}, {"profile"}, {}, {"profile", "/"}, {}},
        {"a file written twice is synced once, the folder once",
         {},
         {"list", "copy", "list"},
         {},
         {},
         {"list", "copy", "/"}},
        {"a file removed meanwhile is not synced", {}, {"launcher", "list"}, {"launcher"}, {}, {"list", "/"}},
        {"everything removed: nothing to sync", {}, {"list"}, {"list"}, {}, {}},
        {"held: a file that held something waits too", {"stats"}, {"stats"}, {}, {}, {"stats", "/"}, true},
    };
    SetSyncObserver(Record);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const std::string dir = home.Home();
        auto at = [&](const std::string& n) { return n == "/" ? dir : dir + "/" + n; };
        auto all = [&](const std::vector<std::string>& names) {
            std::vector<std::string> paths;
            for (const std::string& n : names) {
#ifdef _WIN32
                if (n == "/") continue;
#endif
                paths.push_back(at(n));
            }
            return paths;
        };
        for (const std::string& n : c.before) std::ofstream(at(n)) << "kept";
        if (!c.held) DeferSyncs();
        Synced().clear();
        {
            std::optional<CHeldSyncs> held;
            if (c.held) held.emplace();
            for (const std::string& n : c.written) ASSERT_TRUE(WriteFileAtomic(at(n), "text"));
            EXPECT_EQ(Synced(), all(c.syncedAtOnce));
            for (const std::string& n : c.written) EXPECT_EQ(SyncMayWait(at(n)), c.syncedAtOnce.empty());
        }
        for (const std::string& n : c.removed) RemoveFile(at(n));
        Synced().clear();
        SyncDeferred();
        EXPECT_EQ(Synced(), all(c.syncedAtEnd));
        EXPECT_FALSE(SyncsDeferred());
        // After the time every write is synced at once.
        Synced().clear();
        ASSERT_TRUE(WriteFileAtomic(at("later"), "text"));
        EXPECT_EQ(Synced(), all({"later", "/"}));
        Synced().clear();
        SyncDeferred();
        EXPECT_TRUE(Synced().empty());
    }
    SetSyncObserver(nullptr);
}

}  // namespace
}  // namespace wf
