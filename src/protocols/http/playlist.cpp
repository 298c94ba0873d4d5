#include "protocols/http/playlist.h"

#include "protocols/http/mirror_urls.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr std::string_view kSchemes[] = {"http://", "https://", "ftp://"};

// Whether text (the entry so far) can still become, or already is, one of our addresses.
bool MayBeAddress(std::string_view text, bool complete) {
    for (std::string_view scheme : kSchemes) {
        const size_t n = std::min(text.size(), scheme.size());
        if (!EqualsNoCase(text.substr(0, n), scheme.substr(0, n))) continue;
        if (text.size() >= scheme.size() || !complete) return true;
    }
    return false;
}

}  // namespace

bool IsPlaylistType(std::string_view contentType) {
    std::string type = ToLower(Trim(contentType.substr(0, contentType.find(';'))));
    return type == "audio/x-mpegurl" || type == "audio/mpegurl";
}

CPlaylistSniffer::Verdict CPlaylistSniffer::Feed(std::string_view data) {
    if (m_verdict != Verdict::NeedMore) return m_verdict;
    m_held.append(data.data(), data.size());
    return m_verdict = Decide(false);
}

CPlaylistSniffer::Verdict CPlaylistSniffer::Finish() {
    if (m_verdict != Verdict::NeedMore) return m_verdict;
    return m_verdict = Decide(true);
}

CPlaylistSniffer::Verdict CPlaylistSniffer::Decide(bool ended) {
    std::string_view rest(m_held);
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (!ended && rest.size() < kBom.size() && kBom.substr(0, rest.size()) == rest) return Verdict::NeedMore;
    if (rest.substr(0, kBom.size()) == kBom) rest.remove_prefix(kBom.size());
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        const bool complete = eol != std::string_view::npos || ended;
        std::string_view line = rest.substr(0, eol);
        size_t start = 0;
        while (start < line.size() && IsBlank(line[start])) ++start;
        line.remove_prefix(start);
        if (line.empty() || line[0] == '#') {
            if (!complete) break;  // a comment line still arriving
            if (eol == std::string_view::npos) {
                rest = {};
                break;
            }
            rest.remove_prefix(eol + 1);
            continue;
        }
        if (!MayBeAddress(line, complete)) return Verdict::NotPlaylist;
        if (!complete) break;
        size_t end = line.size();
        while (end > 0 && IsBlank(line[end - 1])) --end;
        m_address = std::string(line.substr(0, end));
        return Verdict::Address;
    }
    if (ended || m_held.size() >= kMaxHeld) return Verdict::NotPlaylist;
    return Verdict::NeedMore;
}

std::string PlaylistEntryRefusal(std::string_view currentUrl, std::string_view entry) {
    if (!AcceptMirrorUrl(entry)) return "the playlist's entry is no http, https or ftp address with a host";
    if (StartsWithNoCase(currentUrl, "https://") && !StartsWithNoCase(entry, "https://"))
        return "a secure (https) download does not go on from a clear-text address";
    return std::string();
}

}  // namespace wf
