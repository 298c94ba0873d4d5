// What MD4 and MD5 share: a state of four words, 64-byte blocks, the same padding, and the bit
// count and the digest written low byte first. Each supplies only its block transform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

class CMdDigest {
  public:
    // Starts a new digest; also makes a finished object usable again.
    void Begin();
    // Feeds bytes; ignored after Finish until the next Begin.
    void Add(const void* data, size_t size);
    void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }
    // The 16 digest bytes. Later calls return the same digest.
    std::string Finish();

  protected:
    using BlockFn = void (*)(uint32_t (&state)[4], const uint8_t* block);
    explicit CMdDigest(BlockFn transform) : m_transform(transform) { Begin(); }

    static uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
    static uint32_t ReadLe32(const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }

  private:
    BlockFn m_transform;
    uint32_t m_state[4];
    uint64_t m_bitCount;
    uint8_t m_buffer[64];
    bool m_finished;
    std::string m_digest;
};

}  // namespace wf
