// Which connection of an item holds which segment. A connection works on a segment only while it
// has it checked out here, and a segment is checked out to at most one holder at a time, so two
// connections can never write the same bytes. The ledger is the connections' shared state: it is
// used on the UI thread, and its owner (the item's connection set) outlives every holder.
#pragma once

#include <map>

namespace wf {

class CSegmentLedger {
  public:
    using Holder = const void*;

    // The holder takes segment (and gives back what it held before). False, with nothing changed,
    // when another holder has it. Taking the segment it already holds is true.
    bool Checkout(int segment, Holder who);
    // The holder holds nothing any more.
    void Return(Holder who);
    // The segment is complete: nobody holds it any more.
    void Complete(int segment);
    // The segment passes from one holder to another (a handover of the rest of a segment). False,
    // with nothing changed, unless from holds it; to gives back what it held before.
    bool Hand(int segment, Holder from, Holder to);
    // Nobody holds anything (the item's map was cut anew).
    void Clear();

    Holder HolderOf(int segment) const;
    // The segment the holder has, -1 when none.
    int SegmentOf(Holder who) const;
    int HeldCount() const { return static_cast<int>(m_bySegment.size()); }

  private:
    std::map<int, Holder> m_bySegment;
    std::map<Holder, int> m_byHolder;
};

}  // namespace wf
