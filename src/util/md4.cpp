#include "util/md4.h"

namespace wf {

namespace {

// Word order and shifts of rounds 2 and 3 (round 1 takes the words in order).
constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
constexpr int kShift1[4] = {3, 7, 11, 19};
constexpr int kShift2[4] = {3, 5, 9, 13};
constexpr int kShift3[4] = {3, 9, 11, 15};

}  // namespace

void CMD4::Transform(uint32_t (&state)[4], const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLe32(block + 4 * i);
    uint32_t v[4] = {state[0], state[1], state[2], state[3]};
    // Each step updates one of a, d, c, b in turn from the other three.
    auto step = [&v](int i, uint32_t f, uint32_t word, uint32_t add, int shift) {
        int target = (4 - i % 4) % 4;
        v[target] = RotateLeft(v[target] + f + word + add, shift);
    };
    for (int i = 0; i < 16; ++i) {
        int t = (4 - i % 4) % 4;
        uint32_t b = v[(t + 1) % 4], c = v[(t + 2) % 4], d = v[(t + 3) % 4];
        step(i, (b & c) | (~b & d), x[i], 0, kShift1[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
        int t = (4 - i % 4) % 4;
        uint32_t b = v[(t + 1) % 4], c = v[(t + 2) % 4], d = v[(t + 3) % 4];
        step(i, (b & c) | (b & d) | (c & d), x[kOrder2[i]], 0x5a827999, kShift2[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
        int t = (4 - i % 4) % 4;
        uint32_t b = v[(t + 1) % 4], c = v[(t + 2) % 4], d = v[(t + 3) % 4];
        step(i, b ^ c ^ d, x[kOrder3[i]], 0x6ed9eba1, kShift3[i % 4]);
    }
    for (int i = 0; i < 4; ++i) state[i] += v[i];
}

std::string Md4(std::string_view bytes) {
    CMD4 md4;
    md4.Add(bytes);
    return md4.Finish();
}

}  // namespace wf
