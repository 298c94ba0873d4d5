// Hexadecimal, Base64 and UTF-8 texts of bytes and code points, and the comparisons of digest texts.
// Bytes are held in std::string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

// Two upper-case hexadecimal digits per byte ("%02X").
// Appends the UTF-8 form of one code point (at most U+10FFFF; callers replace the rest).
void AppendUtf8(std::string& out, uint32_t codePoint);

std::string HexUpper(std::string_view bytes);
// Two lower-case hexadecimal digits per byte ("%02x").
std::string HexLower(std::string_view bytes);

// Standard Base64 (RFC 4648 alphabet, "=" padding to a multiple of 4).
std::string Base64Encode(std::string_view bytes);

// Decodes Base64 with the standard alphabet. Missing padding is restored: three characters give two
// bytes, two give one, a single left-over character gives nothing. Characters outside the alphabet
// (blanks, line ends, anything else) are skipped, and the first "=" ends the data.
// A text containing "%" is not Base64 but text with %XX escapes (two hexadecimal digits, either
// case); every other character, a "%" without two digits after it included, stands for itself.
// An empty text gives no bytes.
std::string Base64Decode(std::string_view text);

// Digest texts are compared ignoring ASCII letter case.
bool DigestTextEquals(std::string_view a, std::string_view b);

// True when a piece's stored checksum matches the 40-digit SHA-1 text of the piece: a value of 10
// characters is compared with the first 10 digits, any other value with the whole text, always
// ignoring case. An empty stored value means "no checksum" to the caller and is not special here.
bool PieceChecksumMatches(std::string_view expected, std::string_view sha1Text);

}  // namespace wf
