// Loading a block or a list of N bytes, however hostile its shape, holds memory within a small
// multiple of N. Every allocation of this program is counted; while a load runs, the bytes held
// beyond what was held before it may not pass the bound, and an allocation that would pass it
// fails at once, so a load that runs away ends here instead of taking the machine's memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "app/ini_store.h"
#include "list/download_list.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "support/temp_home.h"

namespace {

std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_limit{0};  // 0 = no limit

void* Take(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const auto size = static_cast<int64_t>(malloc_usable_size(p));
    const int64_t held = g_held.fetch_add(size) + size;
    const int64_t limit = g_limit.load();
    if (limit > 0 && held > limit) {
        g_held.fetch_sub(size);
        std::free(p);
        throw std::bad_alloc();
    }
    for (int64_t peak = g_peak.load(); held > peak && !g_peak.compare_exchange_weak(peak, held);) {
    }
    return p;
}

void Give(void* p) {
    if (!p) return;
    g_held.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

void* operator new(size_t n) {
    return Take(n);
}
void* operator new[](size_t n) {
    return Take(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return Take(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return Take(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    Give(p);
}
void operator delete[](void* p) noexcept {
    Give(p);
}
void operator delete(void* p, size_t) noexcept {
    Give(p);
}
void operator delete[](void* p, size_t) noexcept {
    Give(p);
}

namespace wf {
namespace {

// Bytes held at the most while run() ran, beyond those held before; run() fails with bad_alloc
// once that passes limit.
int64_t PeakDuring(int64_t limit, const std::function<void()>& run) {
    const int64_t before = g_held.load();
    g_peak = before;
    g_limit = before + limit;
    try {
        run();
    } catch (const std::bad_alloc&) {
        g_limit = 0;
        return -1;
    }
    g_limit = 0;
    return g_peak.load() - before;
}

std::string Repeat(const std::string& part, size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
}

const std::string kDecl = std::string("<") + "?xml version=\"1.0\" ?>\r\n";

struct Shape {
    const char* name;
    std::function<std::string()> text;
    bool list;  // read by the list reader, not the keyed store
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.name;
}

// Room for the store's own shape: a key of a few bytes is two strings and a place in a table.
constexpr int64_t kTimesSize = 40;
constexpr int64_t kSlack = 8 << 20;

class LoadBounds : public testing::TestWithParam<Shape> {};

TEST_P(LoadBounds, MemoryStaysWithinAMultipleOfTheSize) {
    const Shape& shape = GetParam();
    test::TempHome home;
    const std::string path = home.Root() + "/Prog.data";
    ASSERT_TRUE(WriteFileAtomic(path, shape.text()));
    const int64_t size = FileSize(path);
    const int64_t bound = kTimesSize * size + kSlack;
    int64_t peak = 0;
    if (shape.list) {
        CProfile profile(home.Root() + "/profile.ini");
        DownloadList list(path);
        list.SetProfile(&profile);
        list.CreateItems();
        peak = PeakDuring(bound, [&] { list.LoadList(); });
    } else {
        IniStore store;
        peak = PeakDuring(bound, [&] { store.Load(path); });
        EXPECT_TRUE(store.IsLoaded());
    }
    EXPECT_GE(peak, 0) << "a load of " << size << " bytes took more than " << bound << " bytes";
    RecordProperty("peak_per_byte", std::to_string(static_cast<double>(peak) / static_cast<double>(size)));
}

const std::string kLongName(200'000, 'N');

INSTANTIATE_TEST_SUITE_P(
    Shapes, LoadBounds,
    testing::Values(
        // A long element name, then many elements inside it: each one's section is that name.
        Shape{"xml_long_name_then_elements",
              [] { return kDecl + "<" + kLongName + ">" + Repeat("<e>v</e>\r\n", 101'000) + "</" + kLongName + ">"; },
              false},
        // Many elements one level further down: each one's section is the long name and its own.
        Shape{"xml_long_name_then_distinct_children",
              [] {
                  std::string t = kDecl + "<" + kLongName + ">";
                  for (int i = 0; i < 20'000; ++i) t += "<c" + std::to_string(i) + "><v>1</v></c" + std::to_string(i) + ">";
                  return t;
              },
              false},
        // The long name as a key: a value after every empty child.
        Shape{"xml_long_name_as_key",
              [] { return kDecl + "<" + kLongName + ">" + Repeat("x<b/>", 100'000); }, false},
        // Long names nested deep: every path holds all the names above it.
        Shape{"xml_deep_long_names",
              [] {
                  std::string t = kDecl;
                  for (int i = 0; i < 190; ++i) t += "<" + std::string(20'000, static_cast<char>('a' + i % 26)) + "><v>1</v>";
                  return t;
              },
              false},
        Shape{"ini_long_section_then_keys",
              [] { return "[" + kLongName + "]\r\n" + Repeat("k=v\r\n", 101'000); }, false},
        Shape{"ini_many_short_keys",
              [] {
                  std::string t = "[S]\r\n";
                  for (int i = 0; i < 200'000; ++i) t += std::to_string(i) + "=1\r\n";
                  return t;
              },
              false},
        Shape{"list_long_section_then_keys",
              [] { return "[0000" + kLongName + "]\r\nURL=http://127.0.0.1/a\r\n" + Repeat("CS1=0123456789\r\n", 101'000); },
              true},
        Shape{"list_long_values",
              [] {
                  std::string t;
                  for (int s = 0; s < 100; ++s)
                      t += "[" + std::to_string(s) + "]\r\nURL=http://127.0.0.1/" + std::string(50'000, 'u') +
                           "\r\nDesc=" + std::string(50'000, 'd') + "\r\n";
                  return t;
              },
              true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wf
