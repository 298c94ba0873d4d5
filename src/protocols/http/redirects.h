// Moving a transfer job to a new URL: after a Location header, or after a playlist body that names
// the real file. The decisions (target, loop guard, login, local name, restart or resume) are pure
// functions so they can be checked on their own; FollowRedirect applies them to a job.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

class IJobHost;

// A partial download below this size starts over at the new URL; from here on it is resumed there.
inline constexpr int64_t kRedirectRestartBelow = 256000;

// Whether a redirect from an https address to a plain http one is followed: only when the
// publisher's block allows it ([Tote] AllowHttpsToHttp=1; off by default). Set for the process by
// the download window.
void SetHttpsToHttpAllowed(bool allowed);
bool HttpsToHttpAllowed();

// The block page of a personal firewall: a redirect there means the firewall stopped the download.
// No such product exists on Linux, so the prefix is empty and the check never fires.
inline constexpr std::string_view kFirewallBlockPagePrefix = "";

// The absolute URL a Location value leads to from current (which carries no credentials): scheme
// words in lower case, a relative target resolved against current. https stays https. Empty when
// the value is no usable target (blank, control bytes, a scheme other than http, https, ftp and
// ftps, or one of those without "//").
std::string RedirectTarget(std::string_view current, std::string_view location);

// The scheme of a Location value that names one other than http, https, ftp and ftps ("file",
// "javascript", "data", ...), lower case; "" otherwise. Such a target is refused, never taken as a
// path on the same server.
std::string RefusedRedirectScheme(std::string_view location);

// True when the target names the URL that sent it (credentials aside): following it would loop.
bool IsSameUrl(std::string_view current, std::string_view target);

// What stays of a login when a redirect leads from one URL to another.
struct LoginAfterRedirect {
    bool keepItemLogin = true;  // the item's stored login: kept within one site
    bool keepJobLogin = true;   // the login the job sends: kept only for the same origin
    bool insecure = false;      // https led to http: nothing secret may follow
};
LoginAfterRedirect LoginAfter(std::string_view from, std::string_view to);

// The web-page login marker of a host matches the target's object (ignoring case).
bool IsWebLoginPage(std::string_view target, std::string_view marker);

struct RenameInputs {
    std::string target;          // the new URL
    std::string oldUrl;          // the URL that answered with the redirect
    std::string localPath;       // the job's local file
    bool userChoseName = false;  // the item carries "USERFN"
    bool segmented = false;
    bool keepAlive = false;
};

// The local path the file moves to after the redirect, or empty when it keeps its name. The new
// name is one path component in the folder of the old path; a partial suffix stays.
std::string RenamedLocalPath(const RenameInputs& in);

// A file name as taken from a URL, cleaned for the disk: ":", "|", "<", ">", "/", "?" and "*" become
// "-", the HTML entities &amp; &quot; &apos; &nbsp; their characters, and the result is one safe
// path component.
std::string CleanRedirectFileName(std::string_view name);

// Whether a partial download of this size starts over at the new URL rather than resuming.
inline bool RedirectRestartsFromZero(int64_t downloaded) {
    return downloaded < kRedirectRestartBelow;
}

// Follows target (a Location value, or a URL extracted from a playlist body when extracted) for
// the job: the current response is over (the client has ended it), and the job connects to the new
// URL after 500 ms, or the item stops when the target is refused.
void FollowRedirect(IJobHost& job, const std::string& target, bool extracted);

// The target is a configured login page: in quiet mode the URL counts as not found; otherwise the
// window is told (MSG_WEB_LOGIN) and the item stops, since no login page can be shown here.
void StartWebLogin(IJobHost& job, const std::string& url);

}  // namespace wf
