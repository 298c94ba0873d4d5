// What the connections of one item share while it downloads: the segment ledger (which connection
// holds which segment), the failed pieces by the mirror that served them, and the alternates that
// were dropped and why. The item's connection set owns it and gives each connection a pointer; it
// is used on the UI thread only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/segment_ledger.h"

namespace wf {

struct DroppedAlternate {
    std::string url;
    std::string why;
};

class CSessionState {
  public:
    CSegmentLedger& Ledger() { return m_ledger; }
    const CSegmentLedger& Ledger() const { return m_ledger; }

    // A check of piece failed on bytes from url; returns the piece's failures so far, this one
    // included. The mirrors are compared ignoring case.
    int NotePieceFailure(int piece, const std::string& url);
    // The mirrors that served the piece bad bytes.
    const std::set<std::string>& FailedMirrors(int piece) const;
    bool FailedOn(int piece, const std::string& url) const;

    // The mirrors whose bytes are in a segment since it was last fetched from its start: a piece
    // of one mirror's bytes tells which mirror is bad, a mixed one does not.
    void NoteSource(int segment, const std::string& url);
    // The segment holds bytes from before this session (an earlier run): their mirror is unknown,
    // so a check of the piece blames no mirror.
    void NoteEarlierBytes(int segment) { m_sources[segment].insert(std::string()); }
    void ForgetSources(int segment) { m_sources.erase(segment); }
    const std::set<std::string>& Sources(int segment) const;

    void NoteDropped(const std::string& url, const std::string& why);
    const std::vector<DroppedAlternate>& Dropped() const { return m_dropped; }

    // A new item: nothing is held, failed or dropped.
    void Clear();

  private:
    CSegmentLedger m_ledger;
    std::map<int, int> m_pieceFailures;
    std::map<int, std::set<std::string>> m_failedMirrors;
    std::map<int, std::set<std::string>> m_sources;
    std::vector<DroppedAlternate> m_dropped;
};

}  // namespace wf
