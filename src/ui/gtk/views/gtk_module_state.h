// What the module's views share: the program's helpers lent at load, deferred calls on GTK's loop,
// the desktop's choosers.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace wf {

struct WfGtkHost;

void SetModuleHost(const WfGtkHost* host);
// Text with every URL password masked (the program's own rule, lent by the program).
std::string MaskedForScreen(const std::string& text);
// The publisher's wizard picture, decoded; nullptr when there is none.
GdkPixbuf* WizardPicturePixbuf();

// A label without its mnemonic marks ("&Options" -> "Options").
std::string PlainLabelOf(const std::string& label);

// A call run once from GTK's loop (g_idle_add_full with IdleCall, the task as data).
struct IdleTask {
    std::function<void()> fn;
};
gboolean IdleCall(gpointer task);

// The desktop's own choosers (portals where present). True with chosen set when one was picked.
bool ChooseFolder(GtkWindow* parent, const std::string& initial, std::string& chosen);
bool ChooseSaveFile(GtkWindow* parent, const std::string& initial, std::string& chosen);

}  // namespace wf
