/*
 * Holds the rules for what a face page may ask of the program, as free functions that keep no
 * state. CFaceController puts every page call through BridgeAllowed first, then looks up the link
 * or name, and for a button link asks LinkNeedsGesture whether a click is required. Unrecognised
 * input comes back as nullopt, Unknown or Refuse, which the caller has to handle.
 */
#include "ui/face/face_bridge.h"

#include <algorithm>

#include "ui/face/face_page.h"
#include "util/text.h"

namespace wf {

std::optional<int> ButtonCommand(std::string_view url) {
    static const struct {
        const char* url;
        int command;
    } kButtons[] = {
        {"button:pause", kFaceCmdPauseToggle},
        {"button:resume", kFaceCmdPauseToggle},
        {"button:control", kFaceCmdPauseToggle},
        {"button:run", kFaceCmdPauseToggle},
        {"button:cancel", kFaceCmdCancel},
        {"button:options", kFaceCmdOptions},
        {"button:later", kFaceCmdFinishLater},
        {"button:proxy", kFaceCmdProxySettings},
        {"button:runwhendone", kFaceCmdToggleRunWhenDone},
        {"button:about", kFaceCmdAbout},
    };
    for (const auto& b : kButtons)
        if (EqualsNoCase(url, b.url)) return b.command;
    return std::nullopt;
}

bool LinkNeedsGesture(std::string_view url, int command, bool finished) {
    if (command == kFaceCmdToggleRunWhenDone || EqualsNoCase(url, "button:run")) return true;
    // "button:pause", "button:resume" and "button:control" give the same toggle as "button:run",
    // so once the file is done they need a click too.
    return command == kFaceCmdPauseToggle && finished;
}

ExternalName ExternalNameOf(std::string_view name) {
    if (EqualsNoCase(name, "wftIsWayfetchTote")) return ExternalName::IsWayfetchTote;
    if (EqualsNoCase(name, "wftSetWindowSize")) return ExternalName::SetWindowSize;
    if (EqualsNoCase(name, "wftSetSpeedLimit")) return ExternalName::SetSpeedLimit;
    return ExternalName::Unknown;
}

std::optional<FaceArea> FaceSizeToApply(int width, int height, FaceArea workArea) {
    if (width <= 50 || height <= 50) return std::nullopt;
    // std::clamp requires low <= high, so a tiny work area still gets the minimum as its maximum.
    // A work area of 1920 by 1040 allows 1904 by 992; a request for 3000 by 55 then gives 1904 by
    // 60.
    const int maxWidth = std::max(kFaceMinWidth, workArea.width - kFaceFrameWidth);
    const int maxHeight = std::max(kFaceMinHeight, workArea.height - kFaceFrameHeight);
    return FaceArea{std::clamp(width, kFaceMinWidth, maxWidth),
                    std::clamp(height, kFaceMinHeight, maxHeight)};
}

std::string CapFaceTitle(std::string_view title) {
    std::string out;
    for (unsigned char c : title)
        if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
    if (out.size() <= kMaxFaceTitle) return out;
    // The text is longer than 200 bytes here, so out[200] exists. If a three-byte character fills
    // 199 to 201, cut steps back to 199 and the whole character is dropped.
    size_t cut = kMaxFaceTitle;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    return out;
}

bool BridgeAllowed(const BridgeCaller& caller, std::string_view faceOrigin) {
    // Two empty origins would compare equal below, so a face without an origin gets no bridge at
    // all.
    if (!caller.topFrame || faceOrigin.empty()) return false;
    return UrlOrigin(caller.pageUrl) == faceOrigin;
}

FaceNavigation JudgeFaceNavigation(std::string_view url, std::string_view faceOrigin) {
    const std::string origin = UrlOrigin(url);
    if (!origin.empty() && origin == faceOrigin) return FaceNavigation::Load;
    if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://"))
        return FaceNavigation::OpenBrowser;
    // about:blank and data: hold nothing of anyone's; they load but the bridge stays closed to them.
    if (EqualsNoCase(url, "about:blank")) return FaceNavigation::Load;
    return FaceNavigation::Refuse;
}

}  // namespace wf
