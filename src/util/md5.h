// MD5 message digest (RFC 1321), used for the whole-file check of a finished download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/md_digest.h"

namespace wf {

class CMD5 : public CMdDigest {
  public:
    CMD5() : CMdDigest(&Transform) {}

  private:
    static void Transform(uint32_t (&state)[4], const uint8_t* block);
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
