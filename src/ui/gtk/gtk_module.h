// The table between the program and its window module. The GTK views are built as a shared object
// that the program carries inside itself and loads at run time (ui/gtk/gtk_host.h), so the program
// itself needs no GTK library to start. The two sides meet only here: plain C functions and
// structs, plus views that derive from CViewState, whose code is all in its header, so each side
// has its own copy and neither needs the other's symbols.
#pragma once

#include <cstddef>

namespace wf {

class CViewState;
class IFaceView;

// Bumped whenever a struct below changes; the program refuses a module of another version.
constexpr int kGtkModuleVersion = 10;

extern "C" {

struct WfGtkLayout {
    int window;  // dialog templates, as in RunLayout
    int save;
    int proxy;
    int faceWidth;  // pixels, 0: none
    int faceHeight;
    int plainButtons;  // the user's ScreenReader setting: buttons with text only, no pictures
};

struct WfGtkMenuEntry {
    int id;  // 0: separator
    const char* text;
};

// What the program lends the module.
struct WfGtkHost {
    int version;
    // Hands text with every URL password masked to sink (the last stop before the screen).
    void (*maskPasswords)(const char* text, size_t size, void (*sink)(void* ctx, const char*, size_t),
                          void* ctx);
    // The event loop as a source of another loop (EventLoop::PollFd and friends), for the
    // stretches where GTK runs a loop of its own (the desktop's file chooser).
    int pollFd;
    int (*pollTimeoutMs)();
    int (*dispatchReady)();
};

// What a test reads back from a widget.
struct WfGtkWidgetInfo {
    int exists;
    int visible;  // mapped on the screen
    int sensitive;
    int active;     // a check or toggle is on
    int selection;  // a choice's active item, -1 none
    int isDefault;  // the window's default widget
    int hasFocus;
    int hasImage;  // a button shows a picture
    int x;         // allocated, pixels, in the window
    int y;
    int width;
    int height;
    double fraction;  // a progress bar
    int imageWidth;   // the picture a button or a picture control shows, pixels; 0 none
    int imageHeight;
    int handCursor;   // the pointer over it is the hand
    int ellipsize;    // where a label cuts a text too long for it (PangoEllipsizeMode)
    char text[1024];  // a label's text without mark-up, a button's label, an entry's text
    char icon[128];   // the theme's name of the picture a button or image shows
};

// What a test reads back from a window: its place on the screen and the work area of the monitor
// it is on (GDK's application pixels), the scale of those pixels, and whether the window manager is
// let minimize it.
struct WfGtkWindowInfo {
    int x;
    int y;
    int width;
    int height;
    int workX;
    int workY;
    int workWidth;
    int workHeight;
    int scale;
    int minimizable;
};

struct WfGtkModule {
    int version;
    // Opens the display; 0 on success, else why in why[] (no display, GTK refused).
    int (*open)(const WfGtkHost* host, char* why, size_t whySize);
    // The event loop's wait (EventLoop::SetWaitHook): GTK's sources and pollFd, up to waitMs.
    int (*wait)(int pollFd, int waitMs);
    CViewState* (*downloadView)(const WfGtkLayout* layout, const WfGtkMenuEntry* systemMenu, int entries);
    CViewState* (*dialogView)(int kind, int templateId);  // a DialogKind; 0: its form without a picture
    // The publisher's wizard picture (PNG bytes) for every picture control made from now on; 0 when
    // it was taken, else why not in why[] (not a PNG, damaged, too large).
    int (*setPicture)(const unsigned char* png, size_t size, char* why, size_t whySize);
    CViewState* (*messageBoxView)();
    // The desktop's file chooser for saving; 0 with the path in out[] when one was picked.
    int (*chooseSaveFile)(const char* initial, char* out, size_t outSize);

    // For the tests: the widget of a control, clicks and keys as a user gives them, a menu entry
    // chosen, a picture of the window, and running GTK until idle.
    int (*widgetInfo)(CViewState* view, int id, WfGtkWidgetInfo* info);
    int (*click)(CViewState* view, int id);
    int (*type)(CViewState* view, int id, const char* text);
    int (*key)(CViewState* view, unsigned keyval, unsigned modifiers);  // GDK values
    int (*chooseMenu)(CViewState* view, int id);                        // in the menu shown
    int (*screenshot)(CViewState* view, const char* pngPath, int* width, int* height);
    void (*settle)();
    int (*clipboardText)(char* out, size_t outSize);  // what the desktop's clipboard holds now

    // The web view in a download view's face area (ui/face/face_view_interface.h), deleted by the program;
    // nullptr with why[] when there is none (no face area, no WebKit). For the tests: a script's
    // value from the face's top frame, and the web view's place on the screen.
    IFaceView* (*faceView)(CViewState* downloadView, char* why, size_t whySize);
    int (*faceEval)(IFaceView* face, const char* script, char* out, size_t outSize, int timeoutMs);
    int (*faceRect)(IFaceView* face, int* x, int* y, int* width, int* height);
    int (*windowInfo)(CViewState* view, WfGtkWindowInfo* info);
};

// The one symbol the module exports.
typedef int (*WfGtkEntry)(int hostVersion, WfGtkModule* module);
#define WF_GTK_ENTRY_NAME "wf_gtk_module_entry"

}  // extern "C"

}  // namespace wf
