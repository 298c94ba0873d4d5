// How the save page and the folder browser look on a terminal: which texts are printed, the path
// asked as a field (when the input is a terminal), the buttons, and what ended input means.
#pragma once

#include "ui/term/term_view.h"

namespace wf {

// The page text, the path and the disk-space lines; Next and Cancel. A script that ends its input
// without answering takes Next, the page's default, as a user pressing Enter would.
void LayOutSaveDialog(CTermView& view);

// The title and the folder (a field to type it in); OK and Cancel. Ended input cancels.
void LayOutFolderDialog(CTermView& view);

}  // namespace wf
