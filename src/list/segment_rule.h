// How a file of a given size is cut into segments. The builder and the download list share this
// rule, so a map the builder writes is the map the program would make itself.
#pragma once

#include <cstdint>

namespace wf {

constexpr int kMaxSegments = 500;

// Number of segments for a file: size / 200,000 within 10..499. Files under 10 bytes are not cut at
// all (0): ten segments would each be empty and could never advance.
int SegmentCountFor(int64_t size);

// Size of every segment but the last, which ends at the file's end.
inline int64_t SegmentSizeFor(int64_t size, int count) {
    return count > 0 ? size / count : 0;
}

}  // namespace wf
