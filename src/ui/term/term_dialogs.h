// The terminal back end of the dialogs: a laid-out terminal view for every kind of dialog.
#pragma once

#include <memory>

#include "ui/dialog_views.h"

namespace wf {

// A terminal view of the kind, reading standard input and printing to stderr.
std::unique_ptr<CViewState> CreateTerminalDialogView(DialogKind kind);

}  // namespace wf
