// What the digests share: feeding bytes to a hash of 64-byte blocks, and reading a file in
// blocks for one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace wf {

// Fills the partial block first, then hands whole blocks to transform straight from the input.
template <class Transform>
void FeedBlocks(uint8_t (&buffer)[64], uint64_t& bitCount, const void* data, size_t size,
                Transform&& transform) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t used = static_cast<size_t>((bitCount >> 3) & 63);
    bitCount += static_cast<uint64_t>(size) << 3;
    if (used > 0) {
        size_t take = std::min(size, 64 - used);
        std::memcpy(buffer + used, p, take);
        used += take;
        p += take;
        size -= take;
        if (used < 64) return;
        transform(buffer);
    }
    while (size >= 64) {
        transform(p);
        p += 64;
        size -= 64;
    }
    if (size > 0) std::memcpy(buffer, p, size);
}

// Reads the file in blocks of blockSize and gives each to add; after each block progress gets the
// position and the size the file had when opened. A read error ends the reading (what was read
// counts). False when the file cannot be opened.
bool ReadFileBlocks(const std::string& path, size_t blockSize,
                    const std::function<void(const char*, size_t)>& add,
                    const std::function<void(int64_t position, int64_t size)>& progress = {});

}  // namespace wf
