/*
 * Finds the help address and opens it. ShowHelp relies on HelpPageUrl, which prefers the HelpFile
 * setting and otherwise returns the page last stored by SetHelpWebPage; that fallback is empty
 * until it has been set.
 */
#include "ui/help.h"

#include "app/settings.h"
#include "platform/shell.h"
#include "util/text.h"

namespace wf {

std::string HelpFilePath(const std::string& mainFolder) {
    const std::string setting = ReadText("HelpFile", "");
    if (!setting.empty()) return setting;
    if (mainFolder.empty() || mainFolder.find("%MAINDIR%") != std::string::npos) return kHelpFileName;
    const char last = mainFolder.back();
    // A folder "/opt/wf" gives "/opt/wf/WAYFETCH.CHM"; one that already ends in either slash gets
    // no second one.
    return mainFolder + (last == '/' || last == '\\' ? "" : "/") + kHelpFileName;
}

namespace {

std::string& HelpWebPage() {
    static std::string page;
    return page;
}

}  // namespace

void SetHelpWebPage(const std::string& url) {
    const std::string page = Trim(url);
    // An address that is refused also clears the one stored before.
    HelpWebPage() = IsWebPageUrl(page) ? page : "";
}

std::string HelpPageUrl(int topic) {
    const std::string page = Trim(ReadText("HelpFile", ""));
    if (!IsWebPageUrl(page)) return HelpWebPage();
    if (page.find('#') != std::string::npos) return page;
    return page + "#topic" + std::to_string(topic);
}

bool ShowHelp(int topic) {
    const std::string url = HelpPageUrl(topic);
    return !url.empty() && OpenWebPage(url);
}

}  // namespace wf
