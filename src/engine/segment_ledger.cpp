#include "engine/segment_ledger.h"

namespace wf {

bool CSegmentLedger::Checkout(int segment, Holder who) {
    if (!who || segment < 0) return false;
    const auto held = m_bySegment.find(segment);
    if (held != m_bySegment.end()) return held->second == who;
    Return(who);
    m_bySegment[segment] = who;
    m_byHolder[who] = segment;
    return true;
}

void CSegmentLedger::Return(Holder who) {
    const auto it = m_byHolder.find(who);
    if (it == m_byHolder.end()) return;
    m_bySegment.erase(it->second);
    m_byHolder.erase(it);
}

void CSegmentLedger::Complete(int segment) {
    const auto it = m_bySegment.find(segment);
    if (it == m_bySegment.end()) return;
    m_byHolder.erase(it->second);
    m_bySegment.erase(it);
}

bool CSegmentLedger::Hand(int segment, Holder from, Holder to) {
    if (!to || HolderOf(segment) != from || !from) return false;
    if (from == to) return true;
    Complete(segment);
    return Checkout(segment, to);
}

void CSegmentLedger::Clear() {
    m_bySegment.clear();
    m_byHolder.clear();
}

CSegmentLedger::Holder CSegmentLedger::HolderOf(int segment) const {
    const auto it = m_bySegment.find(segment);
    return it == m_bySegment.end() ? nullptr : it->second;
}

int CSegmentLedger::SegmentOf(Holder who) const {
    const auto it = m_byHolder.find(who);
    return it == m_byHolder.end() ? -1 : it->second;
}

}  // namespace wf
