// A build without the GTK windows (Windows): there is no module to load, so every run takes the
// terminal back end.
#include "ui/gtk/gtk_host.h"

namespace wf {

const WfGtkModule* LoadGtkModule(std::string& why) {
    why = "this build has no windows";
    return nullptr;
}

bool InstallGtkBackend(std::string& why) {
    why = "this build has no windows";
    return false;
}

}  // namespace wf
