#include "engine/session_state.h"

#include "util/text.h"

namespace wf {

int CSessionState::NotePieceFailure(int piece, const std::string& url) {
    if (!url.empty()) m_failedMirrors[piece].insert(ToLower(url));
    return ++m_pieceFailures[piece];
}

const std::set<std::string>& CSessionState::FailedMirrors(int piece) const {
    static const std::set<std::string> none;
    const auto it = m_failedMirrors.find(piece);
    return it == m_failedMirrors.end() ? none : it->second;
}

bool CSessionState::FailedOn(int piece, const std::string& url) const {
    return FailedMirrors(piece).count(ToLower(url)) != 0;
}

void CSessionState::NoteSource(int segment, const std::string& url) {
    std::set<std::string>& sources = m_sources[segment];
    if (sources.size() == 1 && EqualsNoCase(*sources.begin(), url)) return;
    sources.insert(ToLower(url));
}

const std::set<std::string>& CSessionState::Sources(int segment) const {
    static const std::set<std::string> none;
    const auto it = m_sources.find(segment);
    return it == m_sources.end() ? none : it->second;
}

void CSessionState::NoteDropped(const std::string& url, const std::string& why) {
    for (DroppedAlternate& d : m_dropped) {
        if (EqualsNoCase(d.url, url)) {
            d.why = why;
            return;
        }
    }
    m_dropped.push_back({url, why});
}

void CSessionState::Clear() {
    m_ledger.Clear();
    m_pieceFailures.clear();
    m_failedMirrors.clear();
    m_sources.clear();
    m_dropped.clear();
}

}  // namespace wf
