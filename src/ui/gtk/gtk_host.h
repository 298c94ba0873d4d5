// The desktop back end, as the program sees it. The GTK views live in a shared object that the
// program carries inside itself; loading it writes those bytes to a sealed memory file and opens
// that, so the program starts on machines without GTK and only a run that opens windows needs it.
#pragma once

#include <string>

namespace wf {

struct WfGtkModule;

// Loads the window module once per process and opens the display. nullptr with why set when
// there are no windows to be had (this build has none, GTK is missing, no display).
const WfGtkModule* LoadGtkModule(std::string& why);

// Loads the module and installs it as the process's back end (ui/backend.h): the download view,
// the dialogs, the message boxes, the file chooser of the save page, and GTK's main loop inside
// ours. False with why set when it cannot; nothing is installed then.
bool InstallGtkBackend(std::string& why);

}  // namespace wf
