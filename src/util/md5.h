// MD5 message digest (RFC 1321), used for the whole-file check of a finished download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace wf {

class CMD5 {
  public:
    CMD5() { Begin(); }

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

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Text(std::string_view text);

// HMAC-MD5 (RFC 2104) of data under key: 16 bytes.
std::string HmacMd5(std::string_view key, std::string_view data);

// Called with the percentage done (0..100) each time it changes while a file is hashed.
using Md5Progress = std::function<void(int percent)>;

// MD5 of a file as 32 lower-case hexadecimal digits, read in blocks of 32000 bytes. A read error ends
// the reading and the digest covers what was read. Empty text when the file cannot be opened, so it
// never equals a stored checksum. progress (when set) gets the percentage done of the size the file
// had when it was opened; it is not called for an empty file.
std::string Md5File(const std::string& path, const Md5Progress& progress = nullptr);

}  // namespace wf
