// Shared pieces of the fuzz targets: reading choices out of the fuzzer's bytes, feeding a
// streaming parser in two pieces, a private home for targets that touch settings, and the check
// that stops the run with a message when a property does not hold.
//
// A new target is one file, <name>_fuzz.cpp, defining LLVMFuzzerTestOneInput, plus one line in
// CMakeLists.txt ("list(APPEND wf_fuzz_targets <name>:<library>)") and a folder corpus/<name>/
// with a few seed files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "protocols/http/status_line.h"

namespace wf::fuzz {

// Stops the run (the fuzzer records the input) when a property the parser promises is broken.
#define WF_FUZZ_CHECK(cond)                                                                         \
    do {                                                                                            \
        if (!(cond)) {                                                                              \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)

// The fuzzer's bytes: a few leading bytes pick options, the rest is the parser's input.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_text(reinterpret_cast<const char*>(data), size) {}
    // The next byte (0 once the input is used up).
    uint8_t Byte() {
        if (m_pos >= m_text.size()) return 0;
        return static_cast<uint8_t>(m_text[m_pos++]);
    }
    // A position in 0..n picked by the next two bytes.
    size_t Cut(size_t n) {
        const size_t hi = Byte();
        const size_t lo = Byte();
        return (hi * 256 + lo) % (n + 1);
    }
    // Text up to the next byte 0xff (or the end), for targets that take several texts.
    std::string_view Field() {
        const size_t end = m_text.find('\xff', m_pos);
        const std::string_view out = std::string_view(m_text).substr(
            m_pos, end == std::string::npos ? std::string::npos : end - m_pos);
        m_pos = end == std::string::npos ? m_text.size() : end + 1;
        return out;
    }
    std::string_view Rest() const { return std::string_view(m_text).substr(m_pos); }

  private:
    std::string m_text;
    size_t m_pos = 0;
};

// Where a bytes-in parser ended after all its feeds: its last state and, when done, how many bytes
// of the whole input it took.
struct FeedEnd {
    ParseState state = ParseState::NeedMore;
    size_t taken = 0;
    bool operator==(const FeedEnd&) const = default;
};

// Feeds bytes[0, cut) and then the rest to feed (ParseResult feed(std::string_view)), stopping at
// Done or Error as a caller would. taken counts only for Done (Error says how far it got, which may
// depend on where the input was cut).
template <typename FeedFn>
FeedEnd FeedInTwo(std::string_view bytes, size_t cut, FeedFn&& feed) {
    FeedEnd end;
    size_t offset = 0;
    for (const std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
        if (piece.empty() && offset != 0) continue;
        const ParseResult r = feed(piece);
        WF_FUZZ_CHECK(r.consumed <= piece.size());
        if (r.NeedMore()) WF_FUZZ_CHECK(r.consumed == piece.size());
        if (r.Failed()) WF_FUZZ_CHECK(!r.error.empty());
        end.state = r.state;
        if (!r.NeedMore()) {
            end.taken = r.Done() ? offset + r.consumed : 0;
            return end;
        }
        offset += piece.size();
    }
    return end;
}

}  // namespace wf::fuzz

// The sanitizers' allocation hooks; absent (null) in a build without them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));

namespace wf::fuzz {

// Bytes held through malloc, counted from the sanitizers' hooks.
struct HeldBytes {
    static std::atomic<int64_t>& Held() {
        static std::atomic<int64_t> held{0};
        return held;
    }
    static std::atomic<int64_t>& Peak() {
        static std::atomic<int64_t> peak{0};
        return peak;
    }
    static void OnMalloc(const volatile void*, size_t size) {
        const int64_t now = Held().fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
        for (int64_t p = Peak().load(); now > p && !Peak().compare_exchange_weak(p, now);) {
        }
    }
    static void OnFree(const volatile void* ptr) {
        if (ptr) Held().fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(ptr)));
    }
    // True once the hooks count (only in a sanitizer build).
    static bool Counting() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size &&
                                      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
        return installed;
    }
};

// A load of size bytes may hold at most a small multiple of them: checked where the hooks count.
inline void CheckLoadMemory(size_t size, const std::function<void()>& load) {
    if (!HeldBytes::Counting()) return load();
    const int64_t before = HeldBytes::Held().load();
    HeldBytes::Peak() = before;
    load();
    const int64_t peak = HeldBytes::Peak().load() - before;
    WF_FUZZ_CHECK(peak <= 40 * static_cast<int64_t>(size) + (64 << 10));
}

// HOME and the XDG folders in a fresh temporary folder, so a target that reads or writes settings
// never touches the user's files. Made once per process; returns its path.
inline const std::string& PrivateHome() {
    // Kept for the whole process (never destroyed), so the clean-up at exit can still read it.
    static const std::string* const root = [] {
        // In memory where the system has it: targets that save files sync them on every run.
        const std::filesystem::path base = ::access("/dev/shm", W_OK) == 0
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "wffuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        ::setenv("HOME", (tmpl + "/home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmpl + "/home/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (tmpl + "/home/.config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (tmpl + "/run").c_str(), 1);
        ::setenv("TMPDIR", (tmpl + "/tmp").c_str(), 1);
        for (const char* d : {"/home/.config", "/home/.local/share", "/run", "/tmp"})
            std::filesystem::create_directories(tmpl + d);
        std::filesystem::permissions(tmpl + "/run", std::filesystem::perms::owner_all);
        const std::string* path = new std::string(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(PrivateHome(), ec);
        });
        return path;
    }();
    return *root;
}

}  // namespace wf::fuzz
