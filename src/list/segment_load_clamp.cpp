#include "list/segment_load_clamp.h"

#include <algorithm>
#include <limits>

#include "list/download_item.h"
#include "list/segment_rule.h"

namespace wf {

int64_t LoadedSegmentSize(int64_t itemSize, int count, int64_t segSize) {
    if (count <= 0 || segSize == 0) return segSize < 0 ? 0 : segSize;
    // Starts up to count x segSize, and one segment more for the end of the last.
    const int64_t addressable = std::numeric_limits<int64_t>::max() / (kMaxSegments + 1);
    if (itemSize <= 0) return std::clamp<int64_t>(segSize, 0, addressable);
    const bool fits = segSize > 0 && segSize <= itemSize && segSize <= addressable &&
                      static_cast<int64_t>(count - 1) * segSize < itemSize;
    return fits ? segSize : SegmentSizeFor(itemSize, count);
}

bool ClampLoadedSegments(DownloadItem& item) {
    CSegmentMap& map = item.Segments();
    // Every mark counts, also of a map that is not switched on (`Seg=0`): its starts are still
    // computed, by DonePrefixCount for one.
    const int n = static_cast<int>(map.DoneMarks().size());
    if (n <= 0) return false;
    bool changed = false;
    const int64_t segSize = map.SegmentSize();
    const int64_t fixed = LoadedSegmentSize(item.Size(), n, segSize);
    if (fixed != segSize) {
        map.SetSegmentSize(fixed);
        // The marks and positions were of another cut: keep what the done count vouches for.
        for (int i = 0; i < n; ++i) {
            if (map.SegmentEnd(i) <= item.DoneCount() && item.DoneCount() > 0) {
                if (map.IsSegmentDone(i)) continue;
                map.MarkDone(i, 0);
                map.SetPosition(i, map.SegmentEnd(i));
            } else {
                map.MarkUndone(i);
            }
        }
        changed = true;
    }
    if (fixed == 0) {
        if (item.Size() <= 0) return changed;  // starts come from the item's size once it is known
        map.SetSegmentSize(SegmentSizeFor(item.Size(), n));
    }
    for (int i = 0; i < n; ++i) {
        const int64_t start = map.SegmentStart(i), end = std::max(map.SegmentEnd(i), start);
        const int64_t pos = map.Position(i);
        const int64_t kept = std::clamp(pos, start, end);
        if (kept != pos) {
            map.SetPosition(i, kept);
            changed = true;
        }
    }
    return changed;
}

}  // namespace wf
