// Segment maps read from a list or a data block are outside input: a segment size or position no
// download could have written is put right when the item is loaded, before anything computes with
// it (a start is the segment's number times the segment size, which must stay within 64 bits).
#pragma once

#include <cstdint>

namespace wf {

class DownloadItem;

// The segment size a loaded map keeps. segSize is kept when every segment starts inside the file
// (0, "not known yet", is kept too); else the size the item's own rule gives. Without a known item
// size it is only kept within what count segments can address.
int64_t LoadedSegmentSize(int64_t itemSize, int count, int64_t segSize);

// Applies LoadedSegmentSize to the item's map, counting every done mark whether or not the map is
// switched on; when the size had to change, the segments are cut
// anew and only those the item's done count covers stay done. Every position is kept within its
// segment. True when something changed.
bool ClampLoadedSegments(DownloadItem& item);

}  // namespace wf
