#include "app/wizard_picture.h"

#include <cstdint>

#include "app/ini_store.h"
#include "util/encoding.h"

namespace wf {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr int kMaxPictureSide = 10000;

uint32_t BigEndian32(std::string_view b, size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

}  // namespace

bool PngHeaderSize(std::string_view png, int& width, int& height) {
    width = height = 0;
    // Signature, then the first chunk: length 13, type IHDR, width, height.
    if (png.size() < 24) return false;
    for (size_t i = 0; i < sizeof kPngSignature; ++i)
        if (static_cast<unsigned char>(png[i]) != kPngSignature[i]) return false;
    if (BigEndian32(png, 8) != 13 || png.substr(12, 4) != "IHDR") return false;
    const uint32_t w = BigEndian32(png, 16);
    const uint32_t h = BigEndian32(png, 20);
    if (w == 0 || h == 0 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

WizardPicture ReadWizardPicture(IniStore& settings) {
    WizardPicture picture;
    std::string text;
    // Never more lines than the largest picture takes, whatever the block says.
    const size_t maxLines = (kMaxPictureBytes + 2) / 3 * 4 / kPictureLineChars + 2;
    size_t lines = 0;
    for (; lines <= maxLines; ++lines) {
        const std::string line = settings.GetString(kPictureSection, "Line" + std::to_string(lines + 1), "");
        if (line.empty()) break;
        text += line;
        if (text.size() > (kMaxPictureBytes + 2) / 3 * 4 + 4) break;
    }
    if (lines == 0) return picture;
    std::string bytes = Base64Decode(text);
    if (bytes.size() > kMaxPictureBytes || lines > maxLines) {
        picture.problem = "The wizard picture is larger than " + std::to_string(kMaxPictureBytes / 1024) +
                          " KB; the windows show none.";
        return picture;
    }
    if (!PngHeaderSize(bytes, picture.width, picture.height)) {
        picture.problem = "The wizard picture is not a PNG file of a usable size; the windows show none.";
        return picture;
    }
    picture.png = std::move(bytes);
    return picture;
}

std::vector<std::string> WizardPictureLines(std::string_view png) {
    const std::string text = Base64Encode(png);
    std::vector<std::string> lines;
    for (size_t at = 0, n = 1; at < text.size(); at += kPictureLineChars, ++n)
        lines.push_back("Line" + std::to_string(n) + "=" + text.substr(at, kPictureLineChars));
    return lines;
}

}  // namespace wf
