// What the Win32 views draw themselves with GDI: the segment bar, the state icons, the wizard
// picture; and a picture of the screen for the tests. Only the win32 back end includes this.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/view.h"

namespace wf {

// The bar as the GTK view draws it: a sunken one-pixel frame, one bevelled span per segment that
// is done (the system's selection colour), in progress (a lighter tint, a dark line after it) or
// failed (red).
void DrawSegmentBarGdi(HDC dc, const RECT& r, const std::vector<SegmentCell>& cells);
// A state icon by its name ("active", "done", "error", ...; the message box's "question",
// "warning", "app" are the system's own icons).
void DrawStateIconGdi(HDC dc, const RECT& r, const std::string& name);
// The publisher's picture fitted into r with its proportions kept; the program's icon without one.
void DrawWizardPictureGdi(HDC dc, const RECT& r);
// The window as it is on the screen, frame included, as a 24-bit BMP file.
bool WriteWindowBmp(const std::string& path, HWND hwnd);

}  // namespace wf
