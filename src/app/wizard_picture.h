// The wizard picture a publisher puts into the data block (wayfetch-build --picture FILE.png): the
// PNG file's bytes in Base64 lines, section [WizardPicture], keys Line1, Line2, ... in order. The
// bytes come from outside the program: here only their length and the size the PNG header gives
// are read; the windows decode the picture itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wf {

class IniStore;

inline constexpr const char* kPictureSection = "WizardPicture";
// A picture for a column of 81 x 155 dialog units needs far less; a larger one is not taken.
inline constexpr size_t kMaxPictureBytes = 256 * 1024;
inline constexpr size_t kPictureLineChars = 76;

struct WizardPicture {
    std::string png;  // empty: none, or none that could be taken
    int width = 0;    // pixels, from the PNG header
    int height = 0;
    std::string problem;  // why a picture the block holds is not taken, one line; empty otherwise
};

// The block's picture. No section: no picture and no problem.
WizardPicture ReadWizardPicture(IniStore& settings);

// The width and height a PNG file's header (its IHDR chunk) gives; false when bytes do not begin
// like a PNG file or the size is 0 or absurd (more than 10000 pixels a side).
bool PngHeaderSize(std::string_view png, int& width, int& height);

// The block lines ("LineN=...") of a PNG file, for the builder.
std::vector<std::string> WizardPictureLines(std::string_view png);

}  // namespace wf
