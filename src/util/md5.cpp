#include "util/md5.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "util/digest_block.h"
#include "util/encoding.h"

namespace wf {

namespace {

constexpr size_t kFileBlock = 32000;

// Per-step shift amounts and sine-derived constants of the four rounds.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Percentage of done out of total without overflowing for any 64-bit sizes.
int Percent(int64_t done, int64_t total) {
    if (total <= 0) return 100;
    if (done >= total) return 100;
    if (done <= 0) return 0;
    if (total <= std::numeric_limits<int64_t>::max() / 100) return static_cast<int>(done * 100 / total);
    return static_cast<int>(std::min<int64_t>(done / (total / 100), 100));
}

}  // namespace

void CMD5::Transform(uint32_t (&state)[4], const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLe32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

std::string Md5Text(std::string_view text) {
    CMD5 md5;
    md5.Add(text);
    return HexLower(md5.Finish());
}

std::string HmacMd5(std::string_view key, std::string_view data) {
    std::string block(64, '\0');
    if (key.size() > 64) {
        CMD5 shortKey;
        shortKey.Add(key);
        block.replace(0, 16, shortKey.Finish());
    } else {
        block.replace(0, key.size(), key);
    }
    std::string inner = block, outer = block;
    for (size_t i = 0; i < 64; ++i) {
        inner[i] = static_cast<char>(inner[i] ^ 0x36);
        outer[i] = static_cast<char>(outer[i] ^ 0x5c);
    }
    CMD5 md5;
    md5.Add(inner);
    md5.Add(data);
    std::string innerDigest = md5.Finish();
    md5.Begin();
    md5.Add(outer);
    md5.Add(innerDigest);
    return md5.Finish();
}

std::string Md5File(const std::string& path, const Md5Progress& progress) {
    CMD5 md5;
    int lastPercent = 0;
    bool opened = ReadFileBlocks(
        path, kFileBlock, [&](const char* p, size_t n) { md5.Add(p, n); },
        [&](int64_t position, int64_t size) {
            if (!progress || size <= 0) return;
            int percent = Percent(position, size);
            if (percent != lastPercent) {
                lastPercent = percent;
                progress(percent);
            }
        });
    return opened ? HexLower(md5.Finish()) : std::string();
}

}  // namespace wf
