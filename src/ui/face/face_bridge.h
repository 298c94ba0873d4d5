// What the page may ask of the program: the external object's calls and the "button:" links,
// and the rules that keep those to the face itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wf {

// The window's commands a "button:" link can give (the download window's command ids).
enum FaceCommand : int {
    kFaceCmdAbout = 2070,
    kFaceCmdToggleRunWhenDone = 2077,
    kFaceCmdProxySettings = 2078,
    kFaceCmdFinishLater = 2080,
    kFaceCmdPauseToggle = 2081,
    kFaceCmdCancel = 2082,
    kFaceCmdOptions = 2083,
};

// The command of a "button:" link (the whole URL, any case); nullopt for every other URL.
std::optional<int> ButtonCommand(std::string_view url);

// A link that can start the downloaded file is taken only from a click the user made:
// "button:run", run-when-done (it runs the file at the end), and the pause toggle once the file
// is done (the button is "Run..." then). finished: the current file is done.
bool LinkNeedsGesture(std::string_view url, int command, bool finished);

enum class ExternalName { Unknown, IsWayfetchTote, SetWindowSize, SetSpeedLimit };
// The external object's names, matched without regard to case.
ExternalName ExternalNameOf(std::string_view name);

struct FaceArea {
    int width = 0;
    int height = 0;
};

// The face size a page asks for, when the window is to take it: both sides above 50 pixels, and
// then kept within the work area (less the window's frame) and never below the smallest usable face.
std::optional<FaceArea> FaceSizeToApply(int width, int height, FaceArea workArea);
constexpr int kFaceMinWidth = 120;
constexpr int kFaceMinHeight = 60;
constexpr int kFaceFrameWidth = 16;   // both sides of the frame
constexpr int kFaceFrameHeight = 48;  // frame and caption

// A title the page made, fit for the window: control characters dropped, cut at a character
// boundary to at most kMaxFaceTitle bytes.
std::string CapFaceTitle(std::string_view title);
constexpr size_t kMaxFaceTitle = 200;

// Who asks: the bridge answers the face's top frame at the face's own origin only.
struct BridgeCaller {
    bool topFrame = false;
    std::string pageUrl;  // the document's address as the view reports it
};
// faceOrigin: UrlOrigin of the page the data block named ("file://" for a local or resource page).
bool BridgeAllowed(const BridgeCaller& caller, std::string_view faceOrigin);

// What the view does with a navigation of its top frame.
enum class FaceNavigation {
    Load,         // the face's own origin: the page loads in the face
    OpenBrowser,  // elsewhere: the user's browser opens it, the face stays
    Refuse,       // nothing (a scheme no browser should be handed)
};
FaceNavigation JudgeFaceNavigation(std::string_view url, std::string_view faceOrigin);

}  // namespace wf
