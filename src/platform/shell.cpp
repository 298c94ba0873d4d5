#include "platform/shell.h"

#include <cctype>
#include <mutex>

#include "platform/shell_system.h"

namespace wf {

namespace {

std::mutex g_openerMutex;
DesktopOpener g_opener;

}  // namespace

bool OpenWithDesktop(const std::string& pathOrUrl) {
    if (pathOrUrl.empty() || pathOrUrl[0] == '-') return false;
    for (char c : pathOrUrl)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    DesktopOpener opener;
    {
        std::lock_guard<std::mutex> g(g_openerMutex);
        opener = g_opener;
    }
    return opener ? opener(pathOrUrl) : SystemOpenWithDesktop(pathOrUrl);
}

bool IsWebPageUrl(const std::string& url) {
    auto starts = [&](const char* prefix) {
        size_t n = std::char_traits<char>::length(prefix);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

bool OpenWebPage(const std::string& url) {
    return IsWebPageUrl(url) && OpenWithDesktop(url);
}

void SetDesktopOpener(DesktopOpener opener) {
    std::lock_guard<std::mutex> g(g_openerMutex);
    g_opener = std::move(opener);
}

}  // namespace wf
