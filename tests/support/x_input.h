// The windows of an X display and clicks at them, through the wf_x_input helper (XTEST), for runs
// of the real program under Xvfb. DISPLAY names the display, as for the program.
#pragma once

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/run_process.h"

namespace wf::test {

inline const std::string kXInput = ProgramDir() + "/tests/wf_x_input";

// A top-level window: its place and size on the screen, and its title.
struct XWindow {
    int x = 0, y = 0, w = 0, h = 0;
    std::string name;
};

inline std::vector<XWindow> ListXWindows() {
    auto r = RunProcess({kXInput, "list"}, "", 10000);
    std::vector<XWindow> wins;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        XWindow w;
        words >> w.x >> w.y >> w.w >> w.h;
        std::getline(words, w.name);
        wins.push_back(w);
    }
    return wins;
}

// A click of the first button at a point of the screen; true when the helper managed it.
inline bool ClickXAt(int x, int y) {
    return RunProcess({kXInput, "click", std::to_string(x), std::to_string(y)}, "", 10000).status == 0;
}

// Polls done every 50 ms; false when it is still not true after the seconds.
inline bool WaitUntil(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace wf::test
