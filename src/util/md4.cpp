#include "util/md4.h"

#include <cstring>

#include "util/digest_block.h"

namespace wf {

namespace {

uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void WriteLe32(uint32_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Word order and shifts of rounds 2 and 3 (round 1 takes the words in order).
constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
constexpr int kShift1[4] = {3, 7, 11, 19};
constexpr int kShift2[4] = {3, 5, 9, 13};
constexpr int kShift3[4] = {3, 9, 11, 15};

}  // namespace

void CMD4::Begin() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_bitCount = 0;
    std::memset(m_buffer, 0, sizeof(m_buffer));
    m_finished = false;
    m_digest.clear();
}

void CMD4::Transform(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLe32(block + 4 * i);
    uint32_t v[4] = {m_state[0], m_state[1], m_state[2], m_state[3]};
    // Each step updates one of a, d, c, b in turn from the other three.
    auto step = [&v](int i, uint32_t f, uint32_t word, uint32_t add, int shift) {
        int target = (4 - i % 4) % 4;
        v[target] = RotateLeft(v[target] + f + word + add, shift);
    };
    for (int i = 0; i < 16; ++i) {
        int t = (4 - i % 4) % 4;
        uint32_t b = v[(t + 1) % 4], c = v[(t + 2) % 4], d = v[(t + 3) % 4];
        step(i, (b & c) | (~b & d), x[i], 0, kShift1[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
        int t = (4 - i % 4) % 4;
        uint32_t b = v[(t + 1) % 4], c = v[(t + 2) % 4], d = v[(t + 3) % 4];
        step(i, (b & c) | (b & d) | (c & d), x[kOrder2[i]], 0x5a827999, kShift2[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
        int t = (4 - i % 4) % 4;
        uint32_t b = v[(t + 1) % 4], c = v[(t + 2) % 4], d = v[(t + 3) % 4];
        step(i, b ^ c ^ d, x[kOrder3[i]], 0x6ed9eba1, kShift3[i % 4]);
    }
    for (int i = 0; i < 4; ++i) m_state[i] += v[i];
}

void CMD4::Add(const void* data, size_t size) {
    if (m_finished || size == 0) return;
    FeedBlocks(m_buffer, m_bitCount, data, size, [this](const uint8_t* block) { Transform(block); });
}

std::string CMD4::Finish() {
    if (m_finished) return m_digest;
    uint8_t length[8];
    WriteLe32(static_cast<uint32_t>(m_bitCount), length);
    WriteLe32(static_cast<uint32_t>(m_bitCount >> 32), length + 4);
    // The same padding as MD5: 0x80, zeros to 56 bytes modulo 64, then the bit count.
    static const uint8_t kPadding[64] = {0x80};
    size_t used = static_cast<size_t>((m_bitCount >> 3) & 63);
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    Add(kPadding, padLength);
    Add(length, 8);
    uint8_t digest[16];
    for (int i = 0; i < 4; ++i) WriteLe32(m_state[i], digest + 4 * i);
    m_digest.assign(reinterpret_cast<const char*>(digest), sizeof(digest));
    m_finished = true;
    std::memset(m_buffer, 0, sizeof(m_buffer));
    return m_digest;
}

std::string Md4(std::string_view bytes) {
    CMD4 md4;
    md4.Add(bytes);
    return md4.Finish();
}

}  // namespace wf
