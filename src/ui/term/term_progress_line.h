// The terminal's progress line: the download window's texts taken apart into the pieces a line is
// made of (percent, bytes, speed, time left, connections...), and fitted to a terminal's width. A
// narrower terminal loses the least important pieces first; the bar takes what room is left; a
// piece that does not fit whole is cut at a blank, never inside a word.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ui/term/term_text.h"
#include "ui/view.h"

namespace wf {

struct ProgressLineParts {
    int percent = -1;                    // of the file; -1 while its size is not known
    std::vector<SegmentCell> segments;   // a segmented file's map: the bar shows it
    bool bar = true;                     // draw a bar (only where the percent is known)
    std::string bytes;                   // "12.50MB / 40.00MB"
    std::string speed;                   // "4.64MB/sec"
    std::string time;                    // "0:00:06 left", "0:01:10 elapsed"
    std::string note;                    // a time line that is neither: "Done!", an elapsed line
    std::string connections;             // "4 connections, 2 mirrors"
    std::string status;                  // the status box: why the file stopped, resumes
    std::string fileOf;                  // "File 2 of 3"
    bool stopped = false;                // nothing is moving: the status is what matters most
};

// The window's texts as pieces: the percent of the file (the bar's), its progress text, time line,
// connections, "File i of N" and status box. The progress text's own "(NN%)" goes (the line shows
// the percent once); "H:MM:SS Left At <speed>" becomes a time left and a speed, the unknown-size
// form "H:MM:SS  (At <speed>)" an elapsed time and a speed; any other time line is a note.
ProgressLineParts LinePartsOf(int percent, const std::string& progress, const std::string& timeLine,
                              const std::string& connections, const std::string& fileOf,
                              const std::string& status);

struct FittedLine {
    std::string line;
    bool keysOnLine = false;  // false: the keys did not fit and need a line of their own
};

// The line at most width columns wide (0: no limit, and no bar: a log gets numbers). keys, when
// not empty, join the line only when they fit whole.
FittedLine FitProgressLine(const ProgressLineParts& parts, size_t width, const std::string& keys = "");

// The segment bar in text: at most width characters, each standing for a group of segments in
// order: '#' when the group is done, '>' when a connection works in it, '.' otherwise. "" for no
// segments.
std::string SegmentBarText(const std::vector<SegmentCell>& cells, size_t width = 40);

// The bar of the line, exactly width characters between its brackets: the segments stretched over
// it when there are any, else filled to the percent.
std::string ProgressBarText(const std::vector<SegmentCell>& cells, int percent, size_t width);

}  // namespace wf
