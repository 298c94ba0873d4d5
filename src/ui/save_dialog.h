// CToteSave: the page shown before anything is downloaded. It says what will be downloaded and
// where, lets the user pick another file or folder, shows the free and the needed disk space, and
// refuses a disk whose file system cannot hold the file. Result 1 is Next (Path() is where to
// save), 2 is Cancel.
//
// The edit box shows a path inside the home folder as "~/..." (display only): browsing, the disk
// space and Next all work on the full path, and "~/" typed by the user is expanded as well.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/dialog.h"
#include "ui/save_location.h"

namespace wf {

enum SaveControlId : ControlId {
    kSaveBrowse = 1009,       // "File" (file form) or "Dir" (folder form)
    kSavePath = 1010,         // the path as shown and edited
    kSaveFreeLabel = 1011,    // "Space free on drive:"
    kSaveNeededLabel = 1012,  // "Space needed on drive:", or empty
    kSaveNext = 1013,
    kSaveWarning = 1014,  // "Not enough free space!" or empty
    kSaveFree = 1015,     // "61.8 GB", or "unknown"
    kSaveNeeded = 1016,   // "12.5 MB", or empty
    kSaveMessage = 1017,  // the page text
    kSaveCancel = 1056,
    // Not on the desktop page: "Save to file:  <full path>" (or folder), for a view that prints the
    // page, where the shortened edit text alone would not say exactly where the files go.
    kSaveTarget = 1100,
};

// What the dialog asks about the disk; tests give their own answers.
struct SaveDiskFacts {
    std::function<int64_t(const std::string& path)> freeBytes;           // -1 unknown
    std::function<std::string(const std::string& path)> fileSystemName;  // "FAT32", "FAT", ... "" unknown
    // The real disk (platform/disk_info).
    static SaveDiskFacts Real();
};

// The save-file chooser of the back end, for the File button: initial is the current full path;
// true with chosen set when the user picked a file. Without one (an empty function, the default)
// the File button is hidden.
using SaveFileChooser = std::function<bool(const std::string& initial, std::string& chosen)>;
void SetSaveFileChooser(SaveFileChooser chooser);

class CToteSave : public CDialog {
  public:
    enum : int { kNext = 1, kCancel = 2 };

    explicit CToteSave(const SaveLocation& location, SaveDiskFacts facts = SaveDiskFacts::Real());

    // The full path: the proposal until Next, then what the user chose (a folder ends in "/").
    const std::string& Path() const { return m_path; }
    // What the edit box shows for the current path.
    const std::string& ShownPath() const { return m_shownPath; }

    void OnCommand(ControlId id) override;
    void OnEdited(ControlId id) override;
    // The close box, or nobody left to answer (end of input): asked once, like Cancel; when the
    // user does not abort, the page is taken as it is (Next), and a page that cannot be taken
    // ends as cancelled. Either way the dialog ends.
    void OnCloseRequest() override;

  protected:
    void OnInitDialog() override;

  private:
    void SetPath(const std::string& full);
    void ShowTarget();
    std::string FullPathOfEdit() const;
    void ShowDiskSpace();
    void Browse();
    void Next();
    bool ReallyAbort();

    SaveLocation m_location;
    SaveDiskFacts m_facts;
    std::string m_path;
    std::string m_shownPath;
};

// The save page (CToteSave) in the view of the user-interface back end, or, when there is none, a
// message box with the path or folder and the buttons Next and Cancel; Cancel asks once more (string
// 112). True for Next, with location.path set to the user's choice (a folder ends in "/").
bool AskSaveLocation(SaveLocation& location);

// The proposal, then the question unless [Tote] NoPrompt is set. False when the user cancelled.
bool ChooseSaveLocation(IniStore& settings, const DownloadList& list, int firstSlot, const std::string& name,
                        SaveLocation& out);

}  // namespace wf
