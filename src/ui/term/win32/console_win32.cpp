// The terminal on the Windows console. Output: VT sequences and UTF-8 turned on for the views, the
// console's modes and code page put back at exit. Input: the console cannot be waited for on the
// event loop like a descriptor, so a thread of its own reads it (key events, or plain bytes when
// standard input is a pipe or a file) while a view wants input and hands it to the UI thread;
// console_keys makes the events the bytes a tty would give.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/event_loop.h"
#include "platform/win32/wide.h"
#include "ui/term/console.h"
#include "ui/term/console_keys.h"

// After the program's headers: its window words (PostMessage, WM_TIMER) are macros here.
#include <windows.h>
#include <io.h>

namespace wf {

namespace {

HANDLE HandleOf(int fd) {
    if (fd < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool ConsoleMode(HANDLE h, DWORD& mode) {
    return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode);
}

// The screen the user sees, whatever standard output and error were sent to.
HANDLE ScreenHandle() {
    static HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    return screen;
}

void WriteToConsole(HANDLE screen, const std::string& text) {
    if (screen == INVALID_HANDLE_VALUE || text.empty()) return;
    const std::wstring wide = Utf8ToWide(text);
    DWORD written = 0;
    ::WriteConsoleW(screen, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

// ---- what is put back at exit ----

std::mutex g_restoreMutex;  // the exit may come from another thread than the UI's
struct SavedHandleMode {
    HANDLE handle;
    DWORD mode;
};
std::vector<SavedHandleMode> g_savedOutput;  // in the order changed; put back the other way round
UINT g_savedCodePage = 0;
std::atomic<bool> g_exiting{false};

struct InputMode {
    DWORD original = 0;
    bool changed = false;
    TermMode mode = TermMode::NoEcho;
};
std::unordered_map<int, InputMode> g_inputModes;

void RestoreAll() {
    g_exiting = true;
    std::lock_guard<std::mutex> g(g_restoreMutex);
    for (auto& [fd, m] : g_inputModes) {
        if (m.changed) ::SetConsoleMode(HandleOf(fd), m.original);
        m.changed = false;
    }
    for (auto it = g_savedOutput.rbegin(); it != g_savedOutput.rend(); ++it) ::SetConsoleMode(it->handle, it->mode);
    g_savedOutput.clear();
    if (g_savedCodePage) ::SetConsoleOutputCP(g_savedCodePage);
    g_savedCodePage = 0;
}

void InstallRestorer() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The event loop first, so that it outlives this at exit and the input thread can stop posting.
    EventLoop::Instance();
    std::atexit(RestoreAll);
}

bool ReadsLines(int fd) {
    auto it = g_inputModes.find(fd);
    return it == g_inputModes.end() || !it->second.changed || it->second.mode != TermMode::Keys;
}

bool Echoes(int fd) {
    auto it = g_inputModes.find(fd);
    return it == g_inputModes.end() || !it->second.changed;
}

// ---- input ----

std::function<void()> g_onResize;

struct InputSource {
    int fd = -1;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool console = false;

    // Shared with the reading thread.
    std::mutex mutex;
    std::condition_variable wake;
    bool wanted = false;           // a view waits for input: read some
    std::deque<std::string> read;  // a key's bytes each (a console), else single bytes
    bool ended = false;

    // UI thread only.
    std::function<void()> ready;
    bool watching = false;
    CKeyDiscipline keys;
};
// Never freed: the reading thread may sit in a read until the process ends.
std::unordered_map<int, InputSource*> g_sources;

void Deliver(InputSource* s);

// The reading thread: reads only when asked, so nothing is taken from a pipe that nobody wanted.
void ReadLoop(InputSource* s) {
    char16_t high = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> l(s->mutex);
            s->wake.wait(l, [s] { return s->wanted; });
        }
        std::vector<std::string> got;
        bool end = false;
        bool resized = false;
        if (s->console) {
            INPUT_RECORD records[32];
            DWORD n = 0;
            if (!::ReadConsoleInputW(s->handle, records, 32, &n)) end = true;
            for (DWORD i = 0; i < n; ++i) {
                if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) resized = true;
                if (records[i].EventType != KEY_EVENT) continue;
                const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
                ConsoleKey key;
                key.down = k.bKeyDown != 0;
                key.repeat = k.wRepeatCount;
                key.virtualKey = k.wVirtualKeyCode;
                key.unit = static_cast<char16_t>(k.uChar.UnicodeChar);
                std::string bytes = KeyBytes(key, high);
                if (bytes == "\x03") {
                    // Ctrl+C came as a key after all: it still asks the program to stop, as when
                    // the console itself takes it.
                    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
                    continue;
                }
                if (!bytes.empty()) got.push_back(std::move(bytes));
            }
        } else {
            char c = 0;
            DWORD n = 0;
            if (!::ReadFile(s->handle, &c, 1, &n, nullptr) || n == 0) {
                end = true;
            } else {
                got.emplace_back(1, c);
            }
        }
        if (g_exiting) return;
        if (resized) Defer([] {
                if (g_onResize) {
                    std::function<void()> fn = g_onResize;
                    fn();
                }
            });
        if (got.empty() && !end) continue;
        {
            std::lock_guard<std::mutex> g(s->mutex);
            for (std::string& bytes : got) s->read.push_back(std::move(bytes));
            s->ended = s->ended || end;
            s->wanted = false;
        }
        Defer([s] { Deliver(s); });
        if (end) return;
    }
}

bool Available(InputSource* s) {
    if (s->keys.HasByte() || s->keys.Ended()) return true;
    std::lock_guard<std::mutex> g(s->mutex);
    return !s->read.empty() || s->ended;
}

void Ask(InputSource* s) {
    std::lock_guard<std::mutex> g(s->mutex);
    if (s->ended || !s->read.empty()) return;
    s->wanted = true;
    s->wake.notify_one();
}

// On the UI thread: one byte to the watcher, then again on the next pass while some is left.
void Deliver(InputSource* s) {
    if (!s->watching) return;
    if (Available(s)) {
        std::function<void()> ready = s->ready;
        ready();
    }
    if (!s->watching) return;
    if (Available(s)) {
        Defer([s] { Deliver(s); });
    } else {
        Ask(s);
    }
}

InputSource* SourceOf(int fd) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // A descriptor closed and opened again names another handle: that one gets a reader of its own.
    auto it = g_sources.find(fd);
    if (it != g_sources.end() && it->second->handle == h) return it->second;
    if (it != g_sources.end()) {
        it->second->watching = false;
        it->second->ready = nullptr;
    }
    InstallRestorer();
    auto* s = new InputSource;
    s->fd = fd;
    s->handle = h;
    DWORD mode = 0;
    s->console = ConsoleMode(h, mode);
    g_sources[fd] = s;
    std::thread(ReadLoop, s).detach();
    return s;
}

}  // namespace

bool IsTerminal(int fd) {
    DWORD mode = 0;
    return ConsoleMode(HandleOf(fd), mode);
}

void PrepareTerminalOutput() {
    InstallRestorer();
    std::lock_guard<std::mutex> g(g_restoreMutex);
    bool anyConsole = false;
    for (int fd : {1, 2}) {
        HANDLE h = HandleOf(fd);
        DWORD mode = 0;
        if (!ConsoleMode(h, mode)) continue;
        anyConsole = true;
        bool seen = false;
        for (const SavedHandleMode& s : g_savedOutput) seen = seen || s.handle == h;
        if (seen) continue;
        const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
        if (wanted != mode && ::SetConsoleMode(h, wanted)) g_savedOutput.push_back({h, mode});
    }
    if (anyConsole && !g_savedCodePage) {
        const UINT now = ::GetConsoleOutputCP();
        if (now != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) g_savedCodePage = now;
    }
}

bool IsTerminalOutput(std::FILE* out) {
    DWORD mode = 0;
    return out && ConsoleMode(HandleOf(::_fileno(out)), mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void WriteText(std::FILE* out, const std::string& text) {
    HANDLE h = out ? HandleOf(::_fileno(out)) : INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    if (!ConsoleMode(h, mode)) {
        std::fputs(text.c_str(), out);
        return;
    }
    std::fflush(out);  // what stdio still holds comes first
    WriteToConsole(h, text);
}

bool SetTerminalMode(int fd, TermMode mode) {
    HANDLE h = HandleOf(fd);
    DWORD now = 0;
    if (!ConsoleMode(h, now)) return false;
    InstallRestorer();
    std::lock_guard<std::mutex> g(g_restoreMutex);
    InputMode& m = g_inputModes[fd];
    if (!m.changed) m.original = now;
    // The keys are read as events, so the console's own line and echo settings play no part.
    // Ctrl+C stays the console's, which hands it to the program's interrupt; size changes are
    // reported among the keys.
    DWORD wanted = m.original | ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT;
    bool set = false;
    // Where the console has them, the arrows and function keys come as its own VT sequences.
    if (mode == TermMode::Keys) set = ::SetConsoleMode(h, wanted | ENABLE_VIRTUAL_TERMINAL_INPUT);
    if (!set) set = ::SetConsoleMode(h, wanted & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT));
    if (!set) return false;
    m.changed = true;
    m.mode = mode;
    return true;
}

bool IsForegroundTerminal(int fd) {
    // The console has no background jobs.
    return IsTerminal(fd);
}

void RestoreTerminalMode(int fd) {
    std::lock_guard<std::mutex> g(g_restoreMutex);
    auto it = g_inputModes.find(fd);
    if (it == g_inputModes.end() || !it->second.changed) return;
    ::SetConsoleMode(HandleOf(fd), it->second.original);
    it->second.changed = false;
}

int TerminalWidth(int fd) {
    HANDLE h = HandleOf(fd);
    DWORD mode = 0;
    if (!ConsoleMode(h, mode)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // The input side of a console has no size: its screen does.
    if (!::GetConsoleScreenBufferInfo(h, &info) && !::GetConsoleScreenBufferInfo(ScreenHandle(), &info)) return 0;
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    // Wine's console drawn on a Unix terminal wraps a row two columns before the width it reports,
    // so a line fitted to the full width would leave a row behind at every redraw.
    static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine && width > 2 ? width - 2 : width;
}

void OnTerminalResize(std::function<void()> fn) {
    g_onResize = std::move(fn);
}

bool WatchInput(int fd, std::function<void()> ready) {
    InputSource* s = fd < 0 ? nullptr : SourceOf(fd);
    if (!s || s->watching) return false;
    s->ready = std::move(ready);
    s->watching = true;
    if (Available(s)) {
        Defer([s] { Deliver(s); });
    } else {
        Ask(s);
    }
    return true;
}

void UnwatchInput(int fd) {
    auto it = g_sources.find(fd);
    if (it == g_sources.end()) return;
    // A read the thread has begun still ends, and what it brings waits for the next watcher.
    it->second->watching = false;
    it->second->ready = nullptr;
}

InputRead ReadInputByte(int fd, unsigned char& byte) {
    auto it = g_sources.find(fd);
    if (it == g_sources.end()) return InputRead::Nothing;
    InputSource* s = it->second;
    for (;;) {
        if (s->keys.HasByte()) {
            byte = s->keys.PopByte();
            return InputRead::Byte;
        }
        if (s->keys.Ended()) return InputRead::End;
        std::string next;
        {
            std::lock_guard<std::mutex> g(s->mutex);
            if (s->read.empty()) return s->ended ? InputRead::End : InputRead::Nothing;
            next = std::move(s->read.front());
            s->read.pop_front();
        }
        if (!s->console) {
            byte = static_cast<unsigned char>(next[0]);
            return InputRead::Byte;
        }
        // Taken in the mode the console is in now, not the one it was in when the key came.
        WriteToConsole(ScreenHandle(), s->keys.Take(next, ReadsLines(fd), Echoes(fd)));
    }
}

}  // namespace wf
