// Where a run saves its files: proposed from the data block, confirmed by the user (unless the block
// says NoPrompt), then given to the items. The question itself is the save page's (ui/save_dialog.h:
// AskSaveLocation, ChooseSaveLocation); this file knows nothing of the page.
#pragma once

#include <cstdint>
#include <string>

namespace wf {

class DownloadList;
class IniStore;

struct SaveLocation {
    // Two or more files (RunFileCount): path is a folder, every item goes into it.
    bool folderForm = false;
    // The file to save to (file form), or the folder with a trailing "/" (folder form).
    std::string path;
    std::string name;        // the name of the download
    std::string message;     // the page text (102 or 104 with the name), placeholders replaced
    int64_t totalSize = -1;  // [Tote] TotalSize; -1 unknown
};

// How many files the run has: [Tote] TotalFiles, or the items the list holds when that is missing
// or smaller (a block may list its files without counting them). At least 1.
int RunFileCount(IniStore& settings, const DownloadList& list);

// The proposal: the save folder of the settings (registry folder, DefPath, or documents/Downloads),
// and in the file form that folder + the file name of the first item's URL.
SaveLocation ProposeSaveLocation(IniStore& settings, const DownloadList& list, int firstSlot,
                                 const std::string& name);

// The file name an item would be saved under in a folder (from its URL, one safe path component).
std::string ItemFileName(const DownloadList& list, int slot);

// Gives the items their paths, each ending in the partial suffix until the file is complete. Folder
// form: the folder is created and every unfinished item with a URL gets folder + its file name, no two
// the same (UniqueLocalPath). File form: the file's folder is created and the first item gets the path.
// A path inside a system folder is moved to documents/Downloads first.
void ApplySaveLocation(const SaveLocation& location, DownloadList& list, int firstSlot);

// Every unfinished item with a URL and no local path yet gets one beside the first item's file (its
// file name from its URL, no two the same), so no file of the run is left without a place.
void PlaceUnplacedItems(DownloadList& list, int firstSlot);

// An item's local path, or, when it lies in a system folder, the same file name in documents/Downloads
// (the partial suffix kept when it had one). Returns true when the path was changed.
bool GuardItemPath(DownloadList& list, int slot);

}  // namespace wf
