// A user at an X display, for the tests that drive the real program's windows from outside:
//   wf_x_input list                  the viewable top-level windows: "x y width height name"
//   wf_x_input click X Y             a left click at root coordinates
//   wf_x_input key KEYSYM [MODS]     a key (X keysym name) to the window under the pointer; MODS
//                                    any of "ctrl", "alt", "shift" joined by "+"
// The display is $DISPLAY. Clicks and keys go through the XTEST extension, as real ones would.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string NameOf(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    if (name.empty()) {
        char* plain = nullptr;
        if (XFetchName(display, window, &plain) && plain) {
            name = plain;
            XFree(plain);
        }
    }
    return name;
}

int List(Display* display) {
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 1;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        if (a.width <= 1 || a.height <= 1) continue;
        std::printf("%d %d %d %d %s\n", a.x, a.y, a.width, a.height, NameOf(display, children[i]).c_str());
    }
    if (children) XFree(children);
    return 0;
}

int Click(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XSync(display, False);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 20);
    XSync(display, False);
    return 0;
}

int Key(Display* display, const char* name, const char* mods) {
    const KeySym sym = XStringToKeysym(name);
    if (sym == NoSymbol) return 2;
    const KeyCode code = XKeysymToKeycode(display, sym);
    std::string m = mods ? mods : "";
    KeyCode held[3];
    int n = 0;
    if (m.find("ctrl") != std::string::npos) held[n++] = XKeysymToKeycode(display, XK_Control_L);
    if (m.find("alt") != std::string::npos) held[n++] = XKeysymToKeycode(display, XK_Alt_L);
    if (m.find("shift") != std::string::npos) held[n++] = XKeysymToKeycode(display, XK_Shift_L);
    for (int i = 0; i < n; ++i) XTestFakeKeyEvent(display, held[i], True, 0);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    for (int i = n - 1; i >= 0; --i) XTestFakeKeyEvent(display, held[i], False, 0);
    XSync(display, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 3;
    int result = 2;
    const std::string what = argv[1];
    if (what == "list") result = List(display);
    if (what == "click" && argc == 4) result = Click(display, std::atoi(argv[2]), std::atoi(argv[3]));
    if (what == "key" && argc >= 3) result = Key(display, argv[2], argc > 3 ? argv[3] : nullptr);
    XCloseDisplay(display);
    return result;
}
