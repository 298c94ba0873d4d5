#include "util/md_digest.h"

#include <cstring>

#include "util/digest_block.h"

namespace wf {

namespace {

void WriteLe32(uint32_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void CMdDigest::Begin() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_bitCount = 0;
    std::memset(m_buffer, 0, sizeof(m_buffer));
    m_finished = false;
    m_digest.clear();
}

void CMdDigest::Add(const void* data, size_t size) {
    if (m_finished || size == 0) return;
    FeedBlocks(m_buffer, m_bitCount, data, size, [this](const uint8_t* block) { m_transform(m_state, block); });
}

std::string CMdDigest::Finish() {
    if (m_finished) return m_digest;
    uint8_t length[8];
    WriteLe32(static_cast<uint32_t>(m_bitCount), length);
    WriteLe32(static_cast<uint32_t>(m_bitCount >> 32), length + 4);
    // Pad with 0x80 and zeros up to 56 bytes modulo 64, then the bit count.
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

}  // namespace wf
