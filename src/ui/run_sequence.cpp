#include "ui/run_sequence.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>

#include "app/app_name.h"
#include "app/settings.h"
#include "app/startup.h"
#include "list/download_list.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "res/strings.h"

namespace wf {

namespace {

int FirstSlotWithUrl(const DownloadList& list) {
    for (int slot = 0; slot < DownloadList::kSlots; ++slot)
        if (const DownloadItem* item = list.Item(slot); item && !item->Url().empty() && !item->IsFinished())
            return slot;
    return -1;
}

// A fresh start spreads the load: an item with alternates starts from one drawn at random.
void PickRandomAlternates(DownloadList& list) {
    for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
        DownloadItem* item = list.Item(slot);
        if (!item || item->Url().empty() || item->Count(CountField::HasAlts) == 0) continue;
        for (int draw = 0; draw < 16; ++draw) {
            std::string alt = item->RawAltUrl(static_cast<int>(Random().Below(16)));
            if (!alt.empty()) {
                item->SetURL(alt);
                break;
            }
        }
    }
}

}  // namespace

std::string ReportText(const DownloadList& list) {
    std::string text = LoadString(IDS_REPORT_HEADER);
    char line[64];
    for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
        const DownloadItem* item = list.Item(slot);
        // Finished files stay in the list for the record; they are not to be downloaded.
        if (!item || item->Url().empty() || item->IsFinished()) continue;
        // With hidden URLs only the file name is shown.
        text += list.HideUrls() ? "URL: .../" + item->UrlFileName() + "\r\n" : "URL: " + item->Url() + "\r\n";
        text += "   Name:\t" + item->Description() + "\r\n";
        text += "   File:\t" + item->LocalPath() + "\r\n";
        std::snprintf(line, sizeof line, "%" PRId64, item->Size());
        text += std::string("   Size:\t") + line + "\r\n";
        text += "   Done:\t" + item->DoneText() + "\r\n";
    }
    return text;
}

void ShowTextView(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out += c;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

std::string DownloadName(RunContext& context, const DownloadList& list, int firstSlot) {
    std::string name = context.settings->GetString("Tote", "Name", "");
    if (name.empty() && firstSlot >= 0) name = list.Item(firstSlot)->Description();
    if (name.empty()) name = AppName();
    if (name.empty()) name = context.progName;
    return name;
}

int RunSequence(RunContext& context) {
    DownloadList list(context.workingCopy);
    list.CreateItems();
    list.LoadList();

    int first = FirstSlotWithUrl(list);
    if (first < 0) {
        ShowMessageBox(AppText(IDS_NOTHING_TO_DO), MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    if (context.freshStart) PickRandomAlternates(list);

    if (strcasecmp(context.commandLine.c_str(), "/REPORT") == 0) {
        ShowTextView(ReportText(list));
        return 0;
    }
    if (strcasecmp(context.commandLine.c_str(), "/DEBUG") == 0) WriteInt("DebugDotHDRFile", 1);

    ShowMessageBox(AppText(IDS_NOT_BUILT_YET), MB_OK | MB_ICONEXCLAMATION);
    return 1;
}

}  // namespace wf
