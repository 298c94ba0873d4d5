#include "protocols/http/redirects.h"

#include <atomic>

#include "app/settings.h"
#include "engine/finish_file.h"
#include "engine/item_errors.h"
#include "engine/job_log.h"
#include "engine/job_messages.h"
#include "engine/protocol_client.h"
#include "list/download_item.h"
#include "list/download_list.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "protocols/http/header_block.h"
#include "protocols/http/http_client.h"
#include "protocols/http/http_response_rules.h"
#include "res/strings.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

constexpr std::string_view kAbsoluteSchemes[] = {"http://", "https://", "ftp://", "ftps://"};

bool IsAbsolute(std::string_view url) {
    for (std::string_view scheme : kAbsoluteSchemes)
        if (StartsWithNoCase(url, scheme)) return true;
    return false;
}

// The scheme a reference names ("file" for "file:///etc/passwd"), lower case; "" when it names none
// and is relative. A scheme is a letter, then letters, digits, "+", "-" or ".", then ":"; a relative
// path cannot start so, so "C:/x" and "a:b.zip" name schemes too.
bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string SchemeOf(std::string_view reference) {
    if (reference.empty() || !IsAsciiLetter(reference[0])) return std::string();
    for (size_t i = 1; i < reference.size(); ++i) {
        const char c = reference[i];
        if (c == ':') return ToLower(reference.substr(0, i));
        if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::string();
    }
    return std::string();
}

uint16_t PortOf(const UrlParts& parts) {
    return parts.port ? parts.port : DefaultPort(parts.service);
}

// Anything at the path, a dangling link included, counts as taken.
bool PathTaken(const std::string& path) {
    return PathExists(path);
}

// The last segment of the URL's path as written (still escaped), without its query.
std::string RawLastSegment(std::string_view url) {
    std::string object = UrlObject(url);
    std::string name = object.substr(object.rfind('/') + 1);
    return name.substr(0, name.find('?'));
}

void TreatAsNotFound(IJobHost& job, const std::string& cause) {
    job.PostToWindow(MSG_FILE_NOT_FOUND);
    job.StopItem(ErrorWithCause(LoadString(IDS_ERR_NOT_FOUND), cause));
}

std::string RefusalText(const std::string& target, const std::string& reason) {
    std::string fmt = LoadString(IDS_JOB_REDIRECT_REFUSED);
    size_t a = fmt.find("%s");
    size_t b = a == std::string::npos ? std::string::npos : fmt.find("%s", a + 2);
    if (b == std::string::npos) return fmt + "\n" + MaskUrlPasswords(target) + "\n" + reason;
    return fmt.substr(0, a) + MaskUrlPasswords(target) + fmt.substr(a + 2, b - a - 2) + reason +
           fmt.substr(b + 2);
}

std::atomic<bool> g_httpsToHttpAllowed{false};

}  // namespace

std::string RefusedRedirectScheme(std::string_view location) {
    std::optional<std::string> value = LocationTarget(location);
    if (!value) return std::string();
    const std::string scheme = SchemeOf(*value);
    for (std::string_view ours : {"http", "https", "ftp", "ftps"})
        if (scheme == ours) return std::string();
    return scheme;
}

void SetHttpsToHttpAllowed(bool allowed) {
    g_httpsToHttpAllowed = allowed;
}

bool HttpsToHttpAllowed() {
    return g_httpsToHttpAllowed.load();
}

std::string RedirectTarget(std::string_view current, std::string_view location) {
    std::optional<std::string> value = LocationTarget(location);
    if (!value || value->empty()) return std::string();
    std::string target = *value;
    // Another scheme is never a path on this server; one of ours without "//" names no host.
    if (!SchemeOf(target).empty() && !IsAbsolute(target)) return std::string();
    if (IsAbsolute(target)) {
        // Only the scheme word changes case; the rest of the URL is the server's.
        size_t colon = target.find("://");
        for (size_t i = 0; i < colon; ++i)
            if (target[i] >= 'A' && target[i] <= 'Z') target[i] = static_cast<char>(target[i] - 'A' + 'a');
        return target;
    }
    return ResolveUrl(current, target);
}

bool IsSameUrl(std::string_view current, std::string_view target) {
    return NormaliseUrl(current).url == NormaliseUrl(target).url;
}

LoginAfterRedirect LoginAfter(std::string_view fromUrl, std::string_view toUrl) {
    const UrlParts from = CrackUrl(NormaliseUrl(fromUrl).url);
    const UrlParts to = CrackUrl(NormaliseUrl(toUrl).url);
    LoginAfterRedirect r;
    r.keepItemLogin = EqualsNoCase(SiteDomain(from.host), SiteDomain(to.host));
    r.keepJobLogin =
        from.service == to.service && EqualsNoCase(from.host, to.host) && PortOf(from) == PortOf(to);
    r.insecure = from.service == ServiceType::Https && to.service == ServiceType::Http;
    return r;
}

bool IsWebLoginPage(std::string_view target, std::string_view marker) {
    if (marker.empty()) return false;
    return FindNoCase(UrlObject(NormaliseUrl(target).url), marker) != std::string::npos;
}

std::string CleanRedirectFileName(std::string_view nameIn) {
    std::string name(nameIn);
    name = ReplaceAll(name, "&amp;", "&");
    name = ReplaceAll(name, "&quot;", "'");
    name = ReplaceAll(name, "&apos;", "'");
    name = ReplaceAll(name, "&nbsp;", " ");
    for (char& c : name)
        if (c == ':' || c == '|' || c == '<' || c == '>' || c == '/' || c == '?' || c == '*') c = '-';
    return SafeFileComponent(name, "");
}

std::string RenamedLocalPath(const RenameInputs& in) {
    if (in.keepAlive || in.userChoseName || in.segmented || in.localPath.empty()) return std::string();
    const std::string newName = FileNameFromUrl(in.target);
    if (newName.empty()) return std::string();
    const bool partial = IsPartialPath(in.localPath);
    const std::string localName = FileNameOf(FinalPathOf(in.localPath));
    if (newName == localName) return std::string();
    const std::string embedded = ExtractEmbeddedUrl(in.oldUrl);
    if (!embedded.empty()) {
        const std::string embeddedName = FileNameFromUrl(embedded);
        if (newName == embeddedName && EqualsNoCase(ExtensionOf(localName), ExtensionOf(embeddedName)))
            return std::string();
    }
    if (FindNoCase(in.target, "://login.") != std::string::npos) return std::string();
    // An escaped slash names a path inside a script's argument, not a file.
    if (FindNoCase(RawLastSegment(in.target), "%2f") != std::string::npos) return std::string();
    if (newName == FileNameFromUrl(in.oldUrl)) return std::string();

    const std::string cleaned = CleanRedirectFileName(newName);
    if (cleaned.empty()) return std::string();
    std::string folder = FolderOf(in.localPath);
    return folder + "/" + cleaned + (partial ? DownloadItem::kPartialSuffix : "");
}

void StartWebLogin(IJobHost& job, const std::string& url) {
    if (job.IsQuiet()) {
        TreatAsNotFound(job, "The server redirects to a login page");
        return;
    }
    job.CleanupStuff(true);
    job.AddToLog("Doing web-page login to get Cookie", false, true);
    job.SetWebLoginUrl(url);
    job.PostToWindow(MSG_WEB_LOGIN);
    // Nothing here can show the login page, and the window takes no action on the message: stop
    // the item rather than leave it waiting for ever.
    job.StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN), "The server asks for a login on its web page"));
}

void FollowRedirect(IJobHost& job, const std::string& location, bool extracted) {
    DownloadItem& item = job.Item();
    job.MarkRedirected();

    const std::string current = job.Target().bareUrl;
    const std::string next = RedirectTarget(current, location);

    std::string reason;
    const std::string scheme = RefusedRedirectScheme(location);
    if (!scheme.empty()) {
        reason = "Only http and https addresses are followed, not \"" + OneLineCause(scheme, 40) + ":\".";
    } else if (next.empty()) {
        reason = "The address is not valid.";
    } else if (!IsSameUrl(current, next) || ReadInt("RedirSameURL", UrlHost(current), 0) != 0) {
        if (job.CountRedirect() > kMaxRedirects) {
            reason = "There were more than " + std::to_string(kMaxRedirects) + " redirections.";
        } else {
            ServiceType to = CrackUrl(NormaliseUrl(next).url).service;
            // A playlist may name an FTP file; a server's redirect stays on the web.
            if (to != ServiceType::Http && to != ServiceType::Https && !(extracted && to == ServiceType::Ftp))
                reason = "Only http and https addresses are followed.";
        }
    } else {
        job.AddToLog("Redirected to the *same* URL.  Don't loop.", false, true);
        TreatAsNotFound(job, "The server redirects the file to its own address");
        return;
    }
    // Bytes of a secure download never come over plain text unless the publisher said they may.
    if (reason.empty() && LoginAfter(current, next).insecure && !HttpsToHttpAllowed())
        reason = "A secure (https) download is not followed to a plain http address.";
    if (!reason.empty()) {
        job.CleanupStuff(true);
        job.Ask(RefusalText(next.empty() ? OneLineCause(location, 300) : next, reason), MB_OK | MB_ICONWARNING,
                180);
        job.StopItem(ErrorWithCause(LoadString(IDS_ERR_REDIRECT), "Redirect not followed: " + reason));
        return;
    }

    const UrlParts from = CrackUrl(current);
    const UrlParts to = CrackUrl(NormaliseUrl(next).url);
    const LoginAfterRedirect login = LoginAfter(current, next);
    if (!login.keepItemLogin &&
        (!item.Text(TextField::User).empty() || !item.Text(TextField::Password).empty())) {
        item.SetText(TextField::User, "");
        item.SetText(TextField::Password, "");
    }
    if (!login.keepJobLogin && (!job.Target().login.user.empty() || !job.Target().login.password.empty())) {
        // A login belongs to the server it was given for; another server never sees it.
        OriginLogin none = job.Target().login;
        none.user.clear();
        none.password.clear();
        job.SetJobLogin(none);
        job.AddToLog("The login stays with " + from.host + "; it is not sent to " + to.host + ".");
    }
    if (login.insecure) {
        job.AddToLog(FillArgs(LoadString(IDS_REDIRECT_INSECURE), {MaskUrlPasswords(next)}), false, true);
    }

    if (IsWebLoginPage(next, ReadText("CookieWebForm", to.host, ""))) {
        StartWebLogin(job, next);
        return;
    }

    const std::string oldPath = job.LocalPath();
    RenameInputs in;
    in.target = next;
    in.oldUrl = current;
    in.localPath = oldPath;
    in.userChoseName = item.HasFlagWord("USERFN");
    in.segmented = item.IsSegmented();
    std::string newPath = RenamedLocalPath(in);

    job.AddToLog("Redirected to: " + MaskUrlPasswords(next), false, false, kLogPurple);

    // The rest of this response is not for the file.
    job.DiscardRestOfAnswer(extracted && !item.IsSegmented());
    job.CleanupStuff(true);

    bool restart = RedirectRestartsFromZero(item.DoneCount());
    if (!newPath.empty()) {
        // Only our own partial file goes; a file of that name the user had stays where it is.
        if (IsPartialPath(oldPath))
            RemoveFile(oldPath);
        else if (PathTaken(oldPath + DownloadItem::kPartialSuffix))
            RemoveFile(oldPath + DownloadItem::kPartialSuffix);
        DownloadList* list = job.List();
        newPath = FreePathFor(newPath, [list](const std::string& p) {
            return PathTaken(p) || (list && list->Contains(DownloadList::SharedSet::LocalPaths, p));
        });
        job.SetLocalPath(newPath);
        item.SetFile(newPath);
        job.AddToLog("Saving as " + FileNameOf(newPath));
        // The bytes went with the old file.
        restart = true;
    } else if (ReadInt("NoFilenamePrompt", 0) != 0 && job.StartOffset() == 0) {
        job.SetLocalPath("");  // taken again from the item when the file opens
    }
    if (restart) {
        job.ForgetProgress();
        if (!item.IsSegmented()) {
            item.SetSize(0);
            item.SetDoneCount(0);
        }
    }

    // Credentials written into the target go to the target's origin only.
    NormalisedUrl nu = NormaliseUrl(next);
    if (!nu.user.empty() || !nu.password.empty()) {
        job.SetJobLogin(LoginFor(to, nu.user, nu.password));
        const UrlParts own = CrackUrl(NormaliseUrl(item.RawUrl()).url);
        // The item's login is sent to the item's own address on the next run.
        if (own.service == to.service && EqualsNoCase(own.host, to.host) && PortOf(own) == PortOf(to)) {
            item.SetText(TextField::User, nu.user);
            item.SetText(TextField::Password, nu.password);
        }
    }
    job.SetTargetUrl(nu.url);

    if (item.Count(CountField::MirrorChecked) != 0) {
        item.SetCount(CountField::MirrorChecked, 0);
        item.MarkChanged();
    }
    job.AddToLog("Redirected to New Location");
    job.PostToWindow(MSG_REFRESH_URL);
    job.ScheduleRestart();
}

}  // namespace wf
