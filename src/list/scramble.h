// The scrambled and encoded forms in which the list file and data blocks may carry URLs, passwords
// and extra flags. The builder writes "CR:" values with ScrambleText, so both sides must use this one
// implementation: the generator and the seed derivation below are part of the file format and must
// never change.
//
// ScrambleText is Base64 in which every group of three input bytes gets its own alphabet: the
// standard alphabet shuffled by 64 exchanges (position i with position Next() % 64) drawn from an
// xorshift32 generator seeded from the key and the group number. The "=" padding is dropped.
//
// Stored forms (a three-letter prefix on the value):
//   "CR:"  ScrambleText with the given key
//   "CB:"  standard Base64
//   "CX:"  hexadecimal, two digits per byte
//   "DR:"  hexadecimal where byte i (from 0) was stored as (byte + i) & 0xFF
//   "CM:"  every byte stored as (byte + 3) & 0xFF
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

std::string ScrambleText(std::string_view text, int key);
// Reverses ScrambleText with the same key. Characters outside the Base64 set are skipped. Zero bytes
// are dropped from the result, so a text holding NUL bytes does not come back whole.
std::string UnscrambleText(std::string_view text, int key);

// When text begins with one of the prefixes above, returns the decoded rest and sets wasEncoded;
// otherwise returns text unchanged and clears wasEncoded.
std::string DecodeStoredText(std::string_view text, int key, bool& wasEncoded);

// The writing side of "DR:" and "CM:" (without the prefix), for tools and tests; the program itself
// writes only plain and "CR:" values.
std::string EncodeDrText(std::string_view text);
std::string EncodeCmText(std::string_view text);

// The per-group seed and the generator, exposed so the format can be pinned by tests.
uint32_t ScrambleSeed(int key, uint32_t group);
uint32_t ScrambleNext(uint32_t& state);

}  // namespace wf
