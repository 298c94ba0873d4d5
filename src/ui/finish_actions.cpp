#include "ui/finish_actions.h"

#include <cstdio>

#include "app/app_name.h"
#include "app/settings.h"
#include "engine/finish_file.h"
#include "list/download_list.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "res/strings.h"
#include "ui/progress_text.h"
#include "util/text.h"

namespace wf {

std::string UniqueLocalPath(const DownloadList& list, int slot, const std::string& wanted) {
    if (wanted.empty()) return wanted;
    auto taken = [&](const std::string& candidate) {
        const std::string final = FinalPathOf(candidate);
        for (int i = 0; i < DownloadList::kSlots; ++i) {
            if (i == slot) continue;
            DownloadItem* item = list.Item(i);
            if (!item || item->HasNoUrl()) continue;
            const std::string other = item->LocalPath();
            // One file however its path is written (and on Windows whatever its letters' case).
            if (!other.empty() && SamePath(FinalPathOf(other), final)) return true;
        }
        return false;
    };
    return FreePathFor(wanted, taken);
}

std::string FinishedButtonText(const std::string& path, bool compact) {
    if (compact) return "";
    return LoadString(EndsWithNoCase(path, ".exe") ? IDS_WIN_RUN : IDS_WIN_VIEW);
}

std::string ElapsedLine(int64_t itemElapsed, int64_t elapsedSeconds, int64_t bytes) {
    if (itemElapsed < 1) return "";
    const int64_t e = elapsedSeconds;
    const double average = e >= 1 ? static_cast<double>(bytes) / static_cast<double>(e) : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, LoadString(IDS_WIN_ELAPSED).c_str(), static_cast<int>(e / 3600),
                  static_cast<int>((e / 60) % 60), static_cast<int>(e % 60), SpeedText(average).c_str());
    return text;
}

std::string FirstWebPage(const std::string& webPage, const std::string& webPageHelp,
                         const std::string& poweredByUrl) {
    // The order is the priority, and the page is returned trimmed.
    for (const std::string* page : {&webPage, &webPageHelp, &poweredByUrl}) {
        std::string url = Trim(*page);
        if (IsWebPageUrl(url)) return url;
    }
    return "";
}

std::string BrandedHelpPage(IniStore& settings) {
    std::string page = BrandedText(settings, "WebPageHelp");
    return page.empty() ? BrandedText(settings, "WebPage") : page;
}

bool OpenDownloadedFile(const std::string& path, bool quiet) {
    const std::string partial = path + DownloadItem::kPartialSuffix;
    // A partial file that holds data is kept.
    if (FileExists(partial) && FileSize(partial) == 0) RemoveFile(partial);
    auto warn = [&](int id) {
        // Quiet drops only the box; the caller still gets false.
        if (quiet) return;
        MessageBoxRequest request;
        request.text = ApplyAppName(FillArgs(LoadString(id), {path}));
        request.flags = MB_OK | MB_ICONWARNING;
        request.timeoutSeconds = 180;
        ShowMessageBox(request);
    };
    if (!FileExists(path)) {
        warn(IDS_COULD_NOT_OPEN);
        return false;
    }
    if (!OpenWithDesktop(path)) {
        warn(IDS_COULD_NOT_VIEW);
        return false;
    }
    return true;
}

}  // namespace wf
