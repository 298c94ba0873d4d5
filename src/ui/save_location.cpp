#include "ui/save_location.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/app_name.h"
#include "app/folder_paths.h"
#include "app/ini_store.h"
#include "app/settings.h"
#include "list/download_list.h"
#include "platform/paths.h"
#include "res/strings.h"
#include "ui/finish_actions.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr std::string_view kSuffix = DownloadItem::kPartialSuffix;

bool EndsWithSuffix(const std::string& path) {
    return path.size() > kSuffix.size() &&
           path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

std::string WithoutSuffix(const std::string& path) {
    return EndsWithSuffix(path) ? path.substr(0, path.size() - kSuffix.size()) : path;
}

// Final path for a slot: moved out of a system folder, and made unique in the list and on disk.
std::string PlaceItem(const DownloadList& list, int slot, const std::string& wanted) {
    std::string path = GuardedSavePath(wanted, FileOfPath(wanted));
    return UniqueLocalPath(list, slot, path);
}

// The folder with the system's separator at its end, to take a file name.
std::string AsFolder(std::string folder) {
    if (folder.empty() || !IsSeparator(folder.back())) folder += PreferredSeparator();
    return folder;
}

}  // namespace

std::string ItemFileName(const DownloadList& list, int slot) {
    const DownloadItem* item = list.Item(slot);
    if (!item) return "";
    // The item's own rule for a folder path, on a scratch item so the list is not touched.
    DownloadItem scratch;
    scratch.SetURL(item->Url());
    scratch.SetFile("/");
    return WithoutSuffix(FileOfPath(scratch.LocalPath()));
}

int RunFileCount(IniStore& settings, const DownloadList& list) {
    int listed = 0;
    for (int slot = 0; slot < DownloadList::kSavedSlots; ++slot)
        if (const DownloadItem* item = list.Item(slot); item && !item->HasNoUrl() && !item->Url().empty())
            ++listed;
    return std::max({ToteInt(settings, "TotalFiles", 0), listed, 1});
}

SaveLocation ProposeSaveLocation(IniStore& settings, const DownloadList& list, int firstSlot,
                                 const std::string& name) {
    SaveLocation location;
    location.name = name;
    location.totalSize = ToteInt64(settings, "TotalSize", -1);
    location.folderForm = RunFileCount(settings, list) >= 2;
    const std::string folder = AsFolder(SaveFolderFromSettings(settings));
    if (location.folderForm) {
        location.path = folder;
        location.message = AppTextFormat(IDS_SAVE_FOLDER_MESSAGE, name);
    } else {
        location.path = folder + ItemFileName(list, firstSlot);
        location.message = AppTextFormat(IDS_SAVE_FILE_MESSAGE, name);
    }
    return location;
}

void ApplySaveLocation(const SaveLocation& location, DownloadList& list, int firstSlot) {
    if (location.folderForm) {
        const std::string folder = AsFolder(location.path);
        CreateFolders(folder);
        for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
            DownloadItem* item = list.Item(slot);
            if (!item || item->Url().empty() || item->IsFinished()) continue;
            std::string path = PlaceItem(list, slot, folder + ItemFileName(list, slot));
            item->SetFile(path + std::string(kSuffix));
        }
        return;
    }
    DownloadItem* item = list.Item(firstSlot);
    if (!item) return;
    std::string path = location.path;
    // A folder typed where a file was asked for: the file keeps its name from the URL.
    if (!path.empty() && IsSeparator(path.back())) path += ItemFileName(list, firstSlot);
    CreateFolders(FolderOfPath(path));
    path = GuardedSavePath(path, FileOfPath(path));
    // The file is written under its partial name and renamed when it is complete and checked.
    item->SetFile(path + std::string(kSuffix));
}

void PlaceUnplacedItems(DownloadList& list, int firstSlot) {
    const DownloadItem* first = list.Item(firstSlot);
    const std::string firstFolder = first ? FolderOfPath(first->LocalPath()) : "";
    if (firstFolder.empty()) return;
    const std::string folder = AsFolder(firstFolder);
    for (int slot = 0; slot < DownloadList::kSlots; ++slot) {
        DownloadItem* item = list.Item(slot);
        if (!item || item->Url().empty() || item->IsFinished() || !item->RawLocalPath().empty()) continue;
        std::string path = PlaceItem(list, slot, folder + ItemFileName(list, slot));
        item->SetFile(path + std::string(kSuffix));
    }
}

bool GuardItemPath(DownloadList& list, int slot) {
    DownloadItem* item = list.Item(slot);
    if (!item) return false;
    const std::string path = item->LocalPath();
    if (path.empty() || !IsSystemFolder(path)) return false;
    const bool partial = EndsWithSuffix(path);
    const std::string final = WithoutSuffix(path);
    std::string moved = UniqueLocalPath(list, slot, GuardedSavePath(final, FileOfPath(final)));
    item->SetFile(partial ? moved + std::string(kSuffix) : moved);
    return true;
}

}  // namespace wf
