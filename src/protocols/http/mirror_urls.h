// Mirror URLs a server names for the file it serves: in headers (Pragma: mirror-url=...,
// Mirror-URL*, X-Mirror-URL*) and in the body of a mirror-list answer. A server's word is outside
// input: a URL is taken only as http, https or ftp with a host and no control bytes, only into a
// free slot of the item's 16 (never over a URL the publisher gave), and the login a URL carries
// belongs to that URL's own server alone; no URL ever inherits a login from another host.
//
// Everything here is pure except AddMirrorToItem, which applies a plan to the item (UI thread).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/http/status_line.h"
#include "util/url.h"

namespace wf {

class DownloadItem;

inline constexpr int kMirrorSlots = 16;

struct MirrorUrl {
    std::string url;    // normalised, without credentials
    OriginLogin login;  // the URL's own credentials and the origin they go to; empty when none
};

// Why a mirror a server named is not taken, or "" when it may be: a download over https (the
// item's own URL or the URL in use) takes only https mirrors from servers, so that no plain-text
// server can put bytes into it. The publisher's own alternates are never checked here.
std::string MirrorRefusal(std::string_view itemUrl, std::string_view urlInUse, std::string_view mirrorUrl);

// Checks one URL a server named (already unquoted and unescaped where the header form asks for it).
// Nothing for any other scheme, a URL without a host or with a bad port, control bytes, or a text
// longer than 4096 bytes.
std::optional<MirrorUrl> AcceptMirrorUrl(std::string_view text);

// The mirror URL of one response header, or nothing when the header names none (or a refused one).
// name includes its colon or not; case does not matter.
std::optional<MirrorUrl> MirrorFromHeader(std::string_view name, std::string_view value);

// One mirror of an RFC 6249 "Link: <url>; rel=duplicate; pri=1; geo=de" header.
struct DuplicateLink {
    std::string url;  // as written between the angle brackets (maybe relative)
    int pri = kDefaultLinkPri;
    std::string geo;  // the mirror's country code in lower case, "" when not given
    static constexpr int kDefaultLinkPri = 999999;
};
// The rel=duplicate links of Link field values (each a comma-separated list of links), ordered by
// pri, lowest first; links of equal pri keep their order. Other relations are skipped; a value
// that stops making sense is read up to there. At most kMirrorSlots links.
std::vector<DuplicateLink> DuplicateLinks(const std::vector<std::string>& values);

// Where a mirror goes among the item's slots (their URLs as stored, "" for free ones).
struct MirrorSlotPlan {
    int slot = -1;             // -1: not added (a duplicate, no free slot, or the URL in use)
    bool seedCurrent = false;  // the item had no alternates: slot 0 first takes the URL in use
};
// Duplicates compare ignoring case, with and without credentials. currentUrl is the URL in use
// (it becomes slot 0 when every slot is free).
MirrorSlotPlan PlanMirrorSlot(const std::array<std::string, kMirrorSlots>& slotUrls,
                              std::string_view currentUrl, std::string_view mirrorUrl);

// Applies the plan to the item: the slot gets the URL and the mirror's own login (never the
// item's), the item is marked as having alternates. Returns the slot, -1 when nothing was added.
int AddMirrorToItem(DownloadItem& item, const MirrorUrl& mirror);

// The login a job sends to an alternate: the slot's own user and password, bound to the slot URL's
// origin, so a later redirect elsewhere does not carry them. Empty when the slot has none.
OriginLogin AlternateLogin(std::string_view slotUrl, std::string_view user, std::string_view password);

// The body of a mirror-list answer: lines of text (LF or CR LF); blank lines and lines that start
// with "#" or ";" are skipped; in every other line each http://, https:// or ftp:// URL (up to a
// blank, a quote, "<", ">" or the line's end) is a candidate. So a plain list, one URL a line,
// and simple HTML or XML lists both read. Accepted URLs are kept in order without duplicates, at
// most kMirrorSlots. Errors: a line longer than kMaxHttpLineBytes, a body longer than
// kMaxMirrorListBytes (what was accepted before stays readable).
inline constexpr size_t kMaxMirrorListBytes = 256 * 1024;

class CMirrorListParser {
  public:
    // Body bytes as they arrive. NeedMore until Finish, or Error.
    ParseResult Feed(std::string_view data);
    // The end of the body (an unterminated last line counts). Done, or the earlier error.
    ParseResult Finish();
    const std::vector<MirrorUrl>& Mirrors() const { return m_mirrors; }
    void Reset();

  private:
    void Line(std::string_view line);

    std::string m_line;
    size_t m_total = 0;
    bool m_failed = false;
    std::string m_error;
    std::vector<MirrorUrl> m_mirrors;
};

}  // namespace wf
