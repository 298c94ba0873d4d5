// Where each control of a window goes, in dialog units (a quarter of the font's average character
// width across, an eighth of its height down), so a layout keeps its proportions in any font. The
// download window has ten templates of fixed sizes; its rows are fitted into what each leaves
// beside its picture and its face area. A desktop back end converts to pixels and draws.
#pragma once

#include <string>
#include <vector>

#include "ui/dialog_views.h"
#include "ui/view.h"

namespace wf {

enum class ControlKind {
    Text,  // a line of text, mark-up runs when it has any
    Button,
    Check,
    Edit,
    Password,
    Choice,    // a drop-down list of items
    Combo,     // an edit with its history as items
    Progress,  // the percent bar
    Segments,  // the segment bar
    Group,     // a frame with a label
    Face,      // the face area: an empty frame for now
    Picture,   // the wizard picture
    Icon,      // a state icon named by the control's text
    TextArea,  // many lines, scrolled, read-only
    Link,      // a button drawn as a link
};

struct ControlRect {
    ControlId id = 0;  // < 0: a fixed label of the template, never set by the logic
    ControlKind kind = ControlKind::Text;
    int x = 0, y = 0, w = 0, h = 0;
    std::string label;        // a fixed label's text, or a control's text before the logic sets it
    ControlId secondary = 0;  // a button's secondary text (a countdown) comes from this control
    bool operator==(const ControlRect&) const = default;
};

struct WindowTemplate {
    int id = 0;     // the template's number (the download window's)
    int width = 0;  // dialog units
    int height = 0;
    std::vector<ControlRect> controls;
    const ControlRect* Find(ControlId id) const;
};

// The download window's template (129, 157, 158, 159, 161, 162, 165, 166, 167, 168, 169); another
// id gives 129. Every rectangle lies inside the window and none of the rows overlap.
WindowTemplate DownloadTemplate(int templateId);
// Whether a download template has a face area, and its native form: the same window without the
// face area, its rows taking the room the face had (the whole window for 169, whose size in dialog
// units can be given, at least kMinNativeWidth x kMinNativeHeight). A window shows it while there
// is no face page, or the page did not load.
bool HasFaceArea(int templateId);
WindowTemplate NativeFormTemplate(int templateId, int widthUnits = 0, int heightUnits = 0);
constexpr int kMinNativeWidth = 230;
constexpr int kMinNativeHeight = 110;
// The dialogs, and the message box (its text area is grown by the view to fit the message). The save
// page (146, else 163) and the proxy dialog (153, else 164) have a form with the wizard picture.
WindowTemplate DialogTemplate(DialogKind kind, int templateId = 0);
WindowTemplate MessageBoxTemplate();

// The banner face of template 162 in pixels: 472 x 64, centred, 6 pixels from the top, whatever
// its placeholder's size.
constexpr int kBannerFaceWidth = 472;
constexpr int kBannerFaceHeight = 64;
constexpr int kBannerFaceTop = 6;

// Dialog units to pixels with the font's average character width and height in pixels.
int DialogUnitsToPixelsX(int units, double charWidth);
int DialogUnitsToPixelsY(int units, double charHeight);

// A face size from WindowWidth/WindowHeight kept within the work area and a usable minimum; 0 or
// less keeps the template's size (0 returned).
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};
PixelSize ClampFaceSize(int width, int height, int workAreaWidth, int workAreaHeight);
constexpr int kMinFaceWidth = 200;
constexpr int kMinFaceHeight = 120;

}  // namespace wf
