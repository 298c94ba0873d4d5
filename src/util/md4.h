// MD4 message digest (RFC 1320). Too weak for anything new; NTLM is built on it (the NT hash of a
// password), and OpenSSL 3 no longer offers it by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

class CMD4 {
  public:
    CMD4() { Begin(); }

    // Starts a new digest; also makes a finished object usable again.
    void Begin();
    // Feeds bytes; ignored after Finish until the next Begin.
    void Add(const void* data, size_t size);
    void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }
    // The 16 digest bytes. Later calls return the same digest.
    std::string Finish();

  private:
    void Transform(const uint8_t* block);

    uint32_t m_state[4];
    uint64_t m_bitCount;
    uint8_t m_buffer[64];
    bool m_finished;
    std::string m_digest;
};

// The 16 digest bytes of the bytes.
std::string Md4(std::string_view bytes);

}  // namespace wf
