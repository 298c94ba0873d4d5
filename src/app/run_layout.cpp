#include "app/run_layout.h"

#include "app/settings.h"

namespace wf {

RunLayout ChooseLayout(IniStore& settings, int wizardPictureHeight) {
    RunLayout layout;
    const int style = ToteInt(settings, "WindowStyle", 0);
    bool wizBitmapCounts = true;
    switch (style) {
        case 0:
            wizBitmapCounts = false;
            if (wizardPictureHeight < 121) layout = {166, 163, 164};
            break;
        case 1:
            layout.window = 158;
            break;
        case 2:
            layout.window = 157;
            break;
        case 3:
            layout.window = 159;
            break;
        case 4:
            layout.window = 161;
            break;
        case 5:
            layout.window = 162;
            break;
        case 6:
            layout.window = 165;
            wizBitmapCounts = false;
            break;
        case 7:
            layout.window = 167;
            break;
        case 8:
            layout.window = 168;
            break;
        case 9:
            layout.window = 169;
            layout.faceWidth = ToteInt(settings, "WindowWidth", 475);
            layout.faceHeight = ToteInt(settings, "WindowHeight", 300);
            layout.allowPoweredBy = false;
            break;
        default:
            break;
    }
    if ((wizBitmapCounts && ToteInt(settings, "WizBitmap", 0) == 0) || wizardPictureHeight < 10) {
        layout.save = 163;
        layout.proxy = 164;
    }
    return layout;
}

}  // namespace wf
