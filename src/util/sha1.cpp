#include "util/sha1.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "util/digest_block.h"
#include "util/encoding.h"

namespace wf {

namespace {

constexpr size_t kFileBlock = 8000;

uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

uint32_t ReadBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void WriteBe32(uint32_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

CSHA1::~CSHA1() {
    Reset();
    // A plain store may be dropped for an object about to die; the volatile view keeps it.
    volatile uint8_t* digest = m_digest;
    for (size_t i = 0; i < sizeof(m_digest); ++i) digest[i] = 0;
}

void CSHA1::Reset() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xEFCDAB89;
    m_state[2] = 0x98BADCFE;
    m_state[3] = 0x10325476;
    m_state[4] = 0xC3D2E1F0;
    m_bitCount = 0;
    std::memset(m_buffer, 0, sizeof(m_buffer));
    std::memset(m_digest, 0, sizeof(m_digest));
    m_finished = false;
}

void CSHA1::Transform(const uint8_t* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = ReadBe32(block + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t temp = RotateLeft(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = temp;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
}

void CSHA1::Add(const void* data, size_t size) {
    if (m_finished || size == 0) return;
    FeedBlocks(m_buffer, m_bitCount, data, size, [this](const uint8_t* block) { Transform(block); });
}

std::string CSHA1::Finish() {
    if (!m_finished) {
        uint8_t length[8];
        WriteBe32(static_cast<uint32_t>(m_bitCount >> 32), length);
        WriteBe32(static_cast<uint32_t>(m_bitCount), length + 4);
        // Pad with 0x80 and zeros up to 56 bytes modulo 64, then the bit count.
        static const uint8_t kPadding[64] = {0x80};
        size_t used = static_cast<size_t>((m_bitCount >> 3) & 63);
        Add(kPadding, used < 56 ? 56 - used : 120 - used);
        Add(length, 8);
        for (int i = 0; i < 5; ++i) WriteBe32(m_state[i], m_digest + 4 * i);
        std::memset(m_buffer, 0, sizeof(m_buffer));
        m_finished = true;
    }
    return std::string(reinterpret_cast<const char*>(m_digest), sizeof(m_digest));
}

std::string Sha1Text(std::string_view digest) {
    return HexUpper(digest);
}

std::string Sha1File(const std::string& path) {
    CSHA1 sha;
    if (!ReadFileBlocks(path, kFileBlock, [&](const char* p, size_t n) { sha.Add(p, n); }))
        return std::string();
    return Sha1Text(sha.Finish());
}

}  // namespace wf
