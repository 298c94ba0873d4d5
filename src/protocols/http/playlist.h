// A playlist answer (audio/x-mpegurl, audio/mpegurl: an M3U file) stands for the stream or file
// it names: the download goes on from the first address in it. The body is a server's word, so it
// is read like any outside input: only its first entry counts, only an http, https or ftp address
// with a host is taken, and an https download takes only another https address (a playlist must
// not turn it into a clear-text one).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wf {

// True for the content types whose body is a playlist (parameters and case ignored).
bool IsPlaylistType(std::string_view contentType);

// Reads the start of a playlist body as it arrives and decides whether it names an address. Blank
// lines, a byte-order mark and the "#" lines of an extended M3U file ("#EXTM3U", "#EXTINF:...") are
// skipped; the first other line is the entry. The bytes fed are kept (Held) until the decision, so
// a body that is no playlist after all goes on to the file whole.
class CPlaylistSniffer {
  public:
    enum class Verdict { NeedMore, Address, NotPlaylist };

    // Longest start of a body read before it counts as no playlist.
    static constexpr size_t kMaxHeld = 8192;

    Verdict Feed(std::string_view data);
    // The body ended: a last entry without its line end counts too.
    Verdict Finish();

    // The entry, trailing white space removed (set with Verdict::Address).
    const std::string& Address() const { return m_address; }
    const std::string& Held() const { return m_held; }
    Verdict Current() const { return m_verdict; }

  private:
    Verdict Decide(bool ended);

    std::string m_held;
    std::string m_address;
    Verdict m_verdict = Verdict::NeedMore;
};

// Why an entry may not be followed from the download's URL, "" when it may: not http, https or ftp,
// no host, control bytes, too long; or a clear-text address for an https download.
std::string PlaylistEntryRefusal(std::string_view currentUrl, std::string_view entry);

}  // namespace wf
