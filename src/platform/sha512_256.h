// SHA-512/256 (SHA-512 with the initial values of the 512/256 variant, cut to 32 bytes) for a
// system whose cryptography has no such digest (CNG). Elsewhere the system's own is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wf {

class CSha512_256 {
  public:
    CSha512_256() { Init(); }
    void Init();
    void Update(const void* data, size_t size);
    // The 32 digest bytes; Init before the next use.
    std::string Final();

  private:
    void Compress(const unsigned char* block);

    uint64_t m_h[8] = {};
    unsigned char m_block[128] = {};
    size_t m_used = 0;
    uint64_t m_length = 0;
};

}  // namespace wf
