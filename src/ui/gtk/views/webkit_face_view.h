// The face area's web view: WebKitGTK 4.1, loaded when the first face is made, so a desktop
// without WebKit still gets its windows (with an empty face area) from the window module.
//
// The page reaches the program only through a message handler whose messages carry a token that
// only the script we put into the face's own top frame knows; frames, pop-ups and other pages
// cannot produce it. What the view hears goes to the face's logic (IFaceViewListener), which judges.
#pragma once

#include <string>

#include "ui/face/face_view_interface.h"

namespace wf {

class CGtkView;

// The web view in owner's face area; nullptr when owner has none (why empty) or WebKit cannot be
// loaded (why says so).
IFaceView* CreateWebFaceView(CGtkView& owner, std::string& why);

// For the tests: runs script in the face's top frame and waits (up to timeoutMs) for its value.
bool EvaluateInFace(IFaceView* view, const std::string& script, std::string& value, int timeoutMs);
// The web view's place on the screen (root coordinates), for clicks as a user makes them.
bool FaceScreenRect(IFaceView* view, int& x, int& y, int& width, int& height);

}  // namespace wf
