// The terminal's progress line at the widths terminals have: what stays, what goes first, and that
// nothing is cut inside a word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/term/term_progress_line.h"

namespace wf {
namespace {

const std::string kKeys = "p:Pause c:Cancel o:Options d:Details l:Later";

ProgressLineParts Running() {
    return LinePartsOf(44, "5.10MB / 11.00MB (44%)", "0:00:06 Left At 912.5K/sec", "4 connections, 2 mirrors",
                       "File 2 of 3", "Resumed 3 times.");
}

ProgressLineParts Stopped() {
    return LinePartsOf(44, "5.10MB / 11.00MB (44%)", "", "", "File 2 of 3",
                       "The server closed the connection before the file was complete.");
}

ProgressLineParts Finished() {
    return LinePartsOf(100, "11.00MB / 11.00MB (100%)", "Elapsed: 0:00:12 (Ave. 938.7K/sec)", "", "", "");
}

// A file of a longer run done, its connections and status still shown, in the window's own figures.
ProgressLineParts FinishedBusy() {
    return LinePartsOf(100, "1023.9 MB / 1023.9 MB (100%)", "Elapsed: 0:00:12 (Ave. 938.7 KB/s)",
                       "4 connections, 2 mirrors", "File 2 of 3", "Resumed 3 times.");
}

ProgressLineParts SizeUnknown() {
    return LinePartsOf(0, "1.20MB / ???MB", "0:01:10  (At 17.5K/sec)", "", "", "");
}

TEST(FitProgressLine, NarrowerTerminalsLoseTheLeastImportantPiecesFirst) {
    struct Case {
        ProgressLineParts (*parts)();
        size_t columns;
        const char* line;
        bool keysOnLine;
    };
    const Case cases[] = {
        {Running, 120,
         "[####>.....]   44%  5.10MB / 11.00MB  912.5K/sec  0:00:06 left  4 connections, 2 mirrors  Resumed 3 "
         "times.  File 2 of 3",
         false},
        // 80: bar, percent, bytes, speed, time left and connections; the mirrors' count goes first.
        {Running, 80, "[#####>......]   44%  5.10MB / 11.00MB  912.5K/sec  0:00:06 left  4 connections", false},
        {Running, 60, "[####>......]  44% 5.10MB / 11.00MB 912.5K/sec 0:00:06 left", false},
        {Running, 40, "44%  5.10MB / 11.00MB  0:00:06 left", false},
        {Running, 20, "44%  5.10MB", false},
        // Stopped: why, before the bar and the total, cut at a blank.
        {Stopped, 120,
         "[#######>........]   44%  5.10MB / 11.00MB  The server closed the connection before the file was "
         "complete.  File 2 of 3",
         false},
        {Stopped, 80, "[#######>........]   44%  5.10MB / 11.00MB  The server closed the connection...", false},
        {Stopped, 60, "[####>......]   44%  5.10MB / 11.00MB  The server closed...", false},
        {Stopped, 40, "44%  5.10MB  The server closed the...", false},
        {Stopped, 20, "44%  The server...", false},
        // Done: the elapsed line is the message; the total goes before it is cut short.
        {Finished, 80, "[################]  100%  11.00MB / 11.00MB  Elapsed: 0:00:12 (Ave. 938.7K/sec)", false},
        {Finished, 40, "100%  11.00MB  Elapsed: 0:00:12", false},
        // The average goes whole before the elapsed time, never cut inside its figure.
        {FinishedBusy, 80, "100% 1023.9 MB / 1023.9 MB Elapsed: 0:00:12 (Ave. 938.7 KB/s) Resumed 3 times.",
         false},
        {FinishedBusy, 60, "100%  1023.9 MB  Elapsed: 0:00:12  Resumed 3 times.", false},
        {FinishedBusy, 40, "100%  1023.9 MB  Resumed 3 times.", false},
        // No size: no bar and no percent; the time is what was spent.
        {SizeUnknown, 120, "1.20MB / ???MB  17.5K/sec  0:01:10 elapsed  p:Pause c:Cancel o:Options d:Details l:Later",
         true},
        {SizeUnknown, 80, "1.20MB / ???MB  17.5K/sec  0:01:10 elapsed", false},
        {SizeUnknown, 40, "1.20MB / ???MB  0:01:10 elapsed", false},
        {SizeUnknown, 20, "1.20MB / ???MB", false},
    };
    for (const Case& c : cases) {
        // The view leaves the terminal's last column free, as a full line wraps on some terminals.
        const FittedLine fitted = FitProgressLine(c.parts(), c.columns - 1, kKeys);
        EXPECT_EQ(fitted.line, c.line) << c.columns;
        EXPECT_EQ(fitted.keysOnLine, c.keysOnLine) << c.columns;
        EXPECT_LE(TextColumns(fitted.line), c.columns - 1) << fitted.line;
    }
}

TEST(FitProgressLine, APlainLineHasEveryPieceAndNoBar) {
    EXPECT_EQ(FitProgressLine(Running(), 0, kKeys).line,
              "44%  5.10MB / 11.00MB  912.5K/sec  0:00:06 left  4 connections, 2 mirrors  Resumed 3 times.  "
              "File 2 of 3  " + kKeys);
    // Any other time line is kept as it is: a basic-format estimate, "Done!", an elapsed line.
    EXPECT_EQ(FitProgressLine(LinePartsOf(100, "11.00MB / 11.00MB (100%)", "Elapsed: 0:00:12 (Ave. 938.7K/sec)",
                                          "", "", ""),
                              0)
                  .line,
              "100%  11.00MB / 11.00MB  Elapsed: 0:00:12 (Ave. 938.7K/sec)");
}

TEST(FitProgressLine, EveryWidthKeepsWholeWords) {
    const std::vector<std::string> words = {"44%",  "5.10MB", "11.00MB", "The", "server", "closed", "the",
                                            "connection", "912.5K/sec", "0:00:06", "left", "connections"};
    for (auto parts : {Running, Stopped}) {
        for (size_t width = 1; width <= 130; ++width) {
            const std::string line = FitProgressLine(parts(), width, kKeys).line;
            ASSERT_LE(TextColumns(line), width) << line;
            // Every blank-separated word of the line is a whole word of the texts, or a cut's last
            // word with the dots after it.
            size_t start = 0;
            while (start < line.size()) {
                size_t end = line.find(' ', start);
                if (end == std::string::npos) end = line.size();
                std::string word = line.substr(start, end - start);
                start = end + 1;
                if (word.empty() || word[0] == '[' || word == "/") continue;
                if (word.size() > 3 && word.compare(word.size() - 3, 3, "...") == 0) word.resize(word.size() - 3);
                const std::string all = "5.10MB / 11.00MB 912.5K/sec 0:00:06 left 4 connections, 2 mirrors Resumed 3 "
                                        "times. File 2 of 3 The server closed the connection before the file was "
                                        "complete. 44% connections " + kKeys;
                EXPECT_NE((" " + all + " ").find(" " + word + " "), std::string::npos)
                    << "\"" << word << "\" in " << line;
            }
        }
    }
}

// The elapsed line is two figures: at any width both are there, or the time alone, or neither.
TEST(FitProgressLine, TheFinishedLineLosesWholeFigures) {
    for (auto parts : {Finished, FinishedBusy}) {
        for (size_t width = 1; width <= 130; ++width) {
            const std::string line = FitProgressLine(parts(), width, kKeys).line;
            const size_t at = line.find("Elapsed");
            if (at == std::string::npos) continue;
            const std::string rest = line.substr(at);
            const bool whole = rest.rfind(parts().note, 0) == 0;
            const bool timeOnly = rest.rfind("Elapsed: 0:00:12", 0) == 0 && rest.find("(") == std::string::npos &&
                                  rest.compare(16, 3, "...") != 0;
            EXPECT_TRUE(whole || timeOnly) << width << ": " << line;
        }
    }
}

TEST(LinePartsOf, TakesTheWindowsTextsApart) {
    struct Case {
        const char* timeLine;
        const char* time;
        const char* speed;
        const char* note;
    } cases[] = {
        {"0:00:06 Left At 912.5K/sec", "0:00:06 left", "912.5K/sec", ""},
        {"2:03:04 Left At 51 bytes/sec", "2:03:04 left", "51 bytes/sec", ""},
        {"0:01:10  (At 4.20MB/sec)", "0:01:10 elapsed", "4.20MB/sec", ""},
        {"About 5 Minutes Remaining", "", "", "About 5 Minutes Remaining"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const ProgressLineParts p = LinePartsOf(10, "1.0k / 9.0k (11%)", c.timeLine, "", "", "");
        EXPECT_EQ(p.time, c.time) << c.timeLine;
        EXPECT_EQ(p.speed, c.speed) << c.timeLine;
        EXPECT_EQ(p.note, c.note) << c.timeLine;
        EXPECT_EQ(p.bytes, "1.0k / 9.0k");
        EXPECT_EQ(p.percent, 10);
    }
    // A size not known has no percent, and so no bar; a known one at 0% has both.
    EXPECT_EQ(LinePartsOf(0, "120k / ???k", "", "", "", "").percent, -1);
    EXPECT_EQ(LinePartsOf(0, "0.0k / 9.0k (0%)", "", "", "", "").percent, 0);
}

TEST(ProgressBarText, FillsToThePercentOrStretchesTheSegments) {
    EXPECT_EQ(ProgressBarText({}, 0, 10), "[>.........]");
    EXPECT_EQ(ProgressBarText({}, 44, 10), "[####>.....]");
    EXPECT_EQ(ProgressBarText({}, 100, 10), "[##########]");
    using C = SegmentCell;
    EXPECT_EQ(ProgressBarText({C::Done, C::Active, C::Undone, C::Active}, 50, 8), "[##>>..>>]");
}

}  // namespace
}  // namespace wf
