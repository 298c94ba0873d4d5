// MD4 message digest (RFC 1320). Too weak for anything new; NTLM is built on it (the NT hash of a
// password), and OpenSSL 3 no longer offers it by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/md_digest.h"

namespace wf {

class CMD4 : public CMdDigest {
  public:
    CMD4() : CMdDigest(&Transform) {}

  private:
    static void Transform(uint32_t (&state)[4], const uint8_t* block);
};

// The 16 digest bytes of the bytes.
std::string Md4(std::string_view bytes);

}  // namespace wf
