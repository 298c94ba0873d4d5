// CDirDialog: the folder browser of the save dialog's Dir button. It starts at a folder (or at the
// folder chosen last time), may be kept inside a root folder, and returns an existing folder or
// nothing. The choice is remembered in the user setting LastBrowseDir.
#pragma once

#include <string>

#include "ui/dialog.h"

namespace wf {

enum DirControlId : ControlId {
    kDirOk = 1,        // IDOK
    kDirCancel = 2,    // IDCANCEL
    kDirTitle = 1000,  // the caller's title, or a default one
    kDirPath = 1001,   // the folder, edited by the user
};

// The home-relative form people read and type: "~" and "~/..." stand for the home folder ("~\..."
// too on Windows). ShortenHomePath gives "~" and the rest as written for a path inside the home
// folder (the path itself otherwise); ExpandHomePath undoes it and leaves any other text as it is.
std::string ShortenHomePath(const std::string& path);
std::string ExpandHomePath(const std::string& text);

class CDirDialog : public CDialog {
  public:
    static constexpr const char* kLastBrowseDir = "LastBrowseDir";

    // startFolder "" selects LastBrowseDir; root "" allows every folder; title "" a default title.
    explicit CDirDialog(std::string startFolder = "", std::string root = "", std::string title = "");

    // Runs in the view the back end makes for folder dialogs. True when a folder was chosen; false
    // when cancelled or when there is no view to run in.
    bool Browse();
    // The chosen folder, without a trailing "/" (except "/" itself); "" until one is chosen.
    const std::string& Path() const { return m_path; }

    void OnCommand(ControlId id) override;

  protected:
    void OnInitDialog() override;

  private:
    void Choose();

    std::string m_start;
    std::string m_root;
    std::string m_title;
    std::string m_path;
};

}  // namespace wf
