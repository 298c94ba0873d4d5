// What the terminal views need of the operating system's terminal: is a descriptor one, how wide
// it is, its modes, its input bytes. A descriptor is the C run-time's (0 standard input, 2 standard
// error). posix/console_posix.cpp is a tty (termios, poll, TIOCGWINSZ); win32/console_win32.cpp is
// the Windows console (VT sequences and UTF-8 out, key events in, read on a thread of its own).
//
// Everything here belongs to the UI thread, the one that runs the event loop.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace wf {

enum class TermMode {
    NoEcho,  // lines as usual, nothing echoed (a password)
    Keys,    // single keys without Enter, nothing echoed; Ctrl+C still interrupts
};

// fd is a terminal (a console on Windows; a file, a pipe or the null device is none).
bool IsTerminal(int fd);
// Readies standard output and standard error for the views: a Windows console takes UTF-8 and VT
// sequences from here on (what it had is put back at exit). A tty needs nothing.
void PrepareTerminalOutput();
// out goes to a terminal that takes the escapes of a live line and colours: a tty, or a Windows
// console whose VT sequences are on (one that refuses them gets plain lines).
bool IsTerminalOutput(std::FILE* out);

// Writes text to out. A Windows console gets it whole as UTF-16, so neither the C run time's code
// page nor a write cut inside a character or an escape can garble it; the rest goes through stdio.
void WriteText(std::FILE* out, const std::string& text);

// False when fd is not a terminal or refuses the mode.
bool SetTerminalMode(int fd, TermMode mode);
// fd is a terminal and this process is in its foreground. A program started in the background
// ("&") that changed the terminal's mode or read from it would be stopped by the shell.
bool IsForegroundTerminal(int fd);
// Puts back the mode the terminal had before the first change; nothing when none was made. The
// first change also arranges for it to be put back at exit (and on a fatal signal where there are
// signals), so neither a crash nor Ctrl+C leaves the shell without echo.
void RestoreTerminalMode(int fd);
// Columns of the terminal on fd; 0 when fd is no terminal or does not say.
int TerminalWidth(int fd);
// fn runs on the UI thread when the terminal's size changes (an empty one: no longer). Where no
// notice comes (a tty: the line is fitted to the width at each redraw anyway) it never runs.
void OnTerminalResize(std::function<void()> fn);

// Input. While fd is watched, ready runs on the UI thread, on a pass of the event loop, whenever
// input may be read, and again on later passes while some is left; each call reads a byte.
// A descriptor that cannot be waited for (a file, the null device) is read on every pass. A
// terminal in its line modes gives whole lines (edited and echoed by the tty, or by console_keys
// for the Windows console); in Keys mode each key as it is pressed, arrows and function keys as
// ESC sequences.
bool WatchInput(int fd, std::function<void()> ready);  // false when already watched or fd < 0
void UnwatchInput(int fd);
enum class InputRead { Byte, Nothing, End };
// Nothing: no byte after all (a signal, a key that makes none); End: end of input or an error.
InputRead ReadInputByte(int fd, unsigned char& byte);

}  // namespace wf
