#include "list/segment_rule.h"

namespace wf {

int SegmentCountFor(int64_t size) {
    if (size < 10) return 0;
    int64_t n = size / 200000;
    if (n < 10) n = 10;
    if (n > 499) n = 499;
    return static_cast<int>(n);
}

}  // namespace wf
