#include "list/scramble.h"

#include <array>

#include "util/encoding.h"

namespace wf {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The alphabet of one group: the standard one shuffled by 64 exchanges.
std::array<char, 64> GroupAlphabet(int key, uint32_t group) {
    std::array<char, 64> alpha;
    for (int i = 0; i < 64; ++i) alpha[i] = kAlphabet[i];
    uint32_t state = ScrambleSeed(key, group);
    for (int i = 0; i < 64; ++i) {
        uint32_t j = ScrambleNext(state) % 64;
        std::swap(alpha[i], alpha[j]);
    }
    return alpha;
}

// Hex digits in pairs; anything that is not a digit is skipped, an odd last digit is dropped.
std::string HexBytes(std::string_view text) {
    std::string out;
    int high = -1;
    for (char c : text) {
        int v = HexDigit(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

}  // namespace

uint32_t ScrambleSeed(int key, uint32_t group) {
    uint32_t x = (static_cast<uint32_t>(key) * 0x9E3779B1u) ^ ((group + 1u) * 0x85EBCA77u) ^ 0x57465459u;
    // Mix so neighbouring keys and groups give unrelated sequences.
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x != 0 ? x : 0x6D2B79F5u;  // xorshift never leaves 0
}

uint32_t ScrambleNext(uint32_t& state) {
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

std::string ScrambleText(std::string_view text, int key) {
    std::string out;
    out.reserve((text.size() + 2) / 3 * 4);
    uint32_t group = 0;
    for (size_t at = 0; at < text.size(); at += 3, ++group) {
        const std::array<char, 64> alpha = GroupAlphabet(key, group);
        size_t n = std::min<size_t>(3, text.size() - at);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(text[at + k]) : 0u);
        const int shifts[4] = {18, 12, 6, 0};
        for (size_t k = 0; k < n + 1; ++k) out += alpha[(v >> shifts[k]) & 63];
    }
    return out;
}

std::string UnscrambleText(std::string_view text, int key) {
    std::string chars;
    chars.reserve(text.size());
    for (char c : text)
        if (IsBase64Char(static_cast<unsigned char>(c))) chars += c;

    std::string out;
    uint32_t group = 0;
    for (size_t at = 0; at < chars.size(); at += 4, ++group) {
        size_t n = std::min<size_t>(4, chars.size() - at);
        if (n < 2) break;  // a single left-over character carries no whole byte
        const std::array<char, 64> alpha = GroupAlphabet(key, group);
        std::array<int, 128> value;
        value.fill(0);
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alpha[i])] = i;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = (v << 6) |
                (k < n ? static_cast<uint32_t>(value[static_cast<unsigned char>(chars[at + k])]) : 0u);
        for (size_t k = 0; k < n - 1; ++k) {
            char b = static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
            if (b != 0) out += b;
        }
    }
    return out;
}

std::string DecodeStoredText(std::string_view text, int key, bool& wasEncoded) {
    wasEncoded = false;
    if (text.size() < 3 || text[2] != ':') return std::string(text);
    std::string_view prefix = text.substr(0, 3);
    std::string_view rest = text.substr(3);
    std::string out;
    if (prefix == "CR:") {
        out = UnscrambleText(rest, key);
    } else if (prefix == "CB:") {
        out = Base64Decode(rest);
    } else if (prefix == "CX:") {
        out = HexBytes(rest);
    } else if (prefix == "DR:") {
        out = HexBytes(rest);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char>((static_cast<unsigned char>(out[i]) - i) & 0xFF);
    } else if (prefix == "CM:") {
        out.assign(rest);
        for (char& c : out) c = static_cast<char>((static_cast<unsigned char>(c) - 3) & 0xFF);
    } else {
        return std::string(text);
    }
    wasEncoded = true;
    return out;
}

std::string EncodeDrText(std::string_view text) {
    std::string shifted(text);
    for (size_t i = 0; i < shifted.size(); ++i)
        shifted[i] = static_cast<char>((static_cast<unsigned char>(shifted[i]) + i) & 0xFF);
    return HexUpper(shifted);
}

std::string EncodeCmText(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>((static_cast<unsigned char>(c) + 3) & 0xFF);
    return out;
}

}  // namespace wf
