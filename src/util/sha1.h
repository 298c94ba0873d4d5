// SHA-1 message digest (FIPS 180-1), used for piece checksums and the whole-file check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

class CSHA1 {
  public:
    CSHA1() { Reset(); }
    // Wipes the state so no trace of the hashed data stays in freed memory.
    virtual ~CSHA1();

    CSHA1(const CSHA1&) = default;
    CSHA1& operator=(const CSHA1&) = default;

    // Starts a new digest; also makes a finished object usable again.
    void Reset();
    // Feeds bytes; ignored after Finish until the next Reset.
    void Add(const void* data, size_t size);
    void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }
    // The 20 digest bytes. Finish may be called once; later calls return the same digest.
    std::string Finish();

  private:
    void Transform(const uint8_t* block);

    uint32_t m_state[5];
    uint64_t m_bitCount;
    uint8_t m_buffer[64];
    bool m_finished;
    uint8_t m_digest[20];
};

// The 20 digest bytes as 40 upper-case hexadecimal digits ("%02X" per byte).
std::string Sha1Text(std::string_view digest);

// SHA-1 of a file as 40 upper-case hexadecimal digits, read in blocks of 8000 bytes. A read error
// ends the reading and the digest covers what was read. Empty text when the file cannot be opened,
// so it never equals a stored checksum.
std::string Sha1File(const std::string& path);

}  // namespace wf
