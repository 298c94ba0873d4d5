#include "ui/term/term_save_dialog.h"

#include "ui/dir_dialog.h"
#include "ui/save_dialog.h"

namespace wf {

void LayOutSaveDialog(CTermView& view) {
    // The full path is printed as well as asked: a script's log then shows where the files went.
    for (ControlId id :
         {kSaveMessage, kSaveTarget, kSaveFreeLabel, kSaveFree, kSaveNeededLabel, kSaveNeeded, kSaveWarning})
        view.AddTextControl(id);
    view.AddField(kSavePath, "Save to", CTermView::FieldKind::Text);
    // No browse button: typing the path into the field is what browsing is on a terminal.
    view.AddButton(kSaveNext);
    view.AddButton(kSaveCancel);
    view.SetEndOfInputCommand(kSaveNext);
    // Nothing is clicked on a terminal: Enter takes the default button, Next.
    view.SayInstead("Click Next to start.", "Press Enter to start.");
}

void LayOutFolderDialog(CTermView& view) {
    view.AddTextControl(kDirTitle);
    view.AddTextControl(kDirPath);
    view.AddField(kDirPath, "Folder", CTermView::FieldKind::Text);
    view.AddButton(kDirOk);
    view.AddButton(kDirCancel);
    view.SetEndOfInputCommand(kDirCancel);
}

}  // namespace wf
