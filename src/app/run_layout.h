// The dialog templates of a run, chosen once at start from [Tote] WindowStyle and WizBitmap and
// kept in the run's context. Only the GTK views use them; the terminal draws every layout alike.
#pragma once

namespace wf {

class IniStore;

struct RunLayout {
    int window = 129;
    int save = 146;
    int proxy = 153;
    int faceWidth = 0;  // the face's size, layout 169 only
    int faceHeight = 0;
    bool allowPoweredBy = true;
    bool operator==(const RunLayout&) const = default;
};

// wizardPictureHeight: the height in pixels of the wizard picture the build carries (0: none).
RunLayout ChooseLayout(IniStore& settings, int wizardPictureHeight);

}  // namespace wf
