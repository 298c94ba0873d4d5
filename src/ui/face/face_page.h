// Which page the face shows when, and the page text with its placeholders filled in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wf {

// The face's pages from the data block ([Tote] StartWebPage, ResumeWebPage, FinishWebPage).
struct FacePages {
    std::string start;
    std::string resume;
    std::string finish;
    bool refreshNewFile = false;  // RefreshWebPageNewFile
};

enum class FaceMoment {
    Created,      // the face is made
    NextItem,     // the window moved on to the next item
    UserResumed,  // the user resumed the item
    FileDone,     // the item's file is complete
};

// The page text to show at a moment, before its placeholders are filled; nullopt: no new page.
// fileName: the item's file name part (a resume shows the resume page only for "wayfetch..." files).
std::optional<std::string> ChooseFacePage(FaceMoment moment, const FacePages& pages, bool freshStart,
                                          std::string_view fileName);

struct FaceTemplateValues {
    std::string bgColor = "ffffff";  // six lower-case hex digits
    int itemIndex = 0;
    int totalFiles = 1;
    std::string fileName;
    int64_t fileSize = 0;
    bool finished = false;
    std::string uniqueId;
};

// The page text with every placeholder replaced. In a URL (a text with a scheme) the values are
// percent-encoded, so a file name cannot add a query, a fragment or a path to the face's address.
std::string FillFaceTemplate(std::string_view page, const FaceTemplateValues& values);

// Unreserved characters (letters, digits, "-._~") kept, every other byte as %XX.
std::string PercentEncode(std::string_view text);

// What a page text names.
struct FaceSource {
    enum class Kind { None, Url, LocalFile, Resource } kind = Kind::None;
    std::string url;   // Url: the text; LocalFile: a file: URL of the path
    std::string path;  // LocalFile: the path
    int resource = 0;  // Resource: the number after "res:"
};
FaceSource ClassifyFacePage(std::string_view page);

// "scheme://host[:port]" of a URL in lower case, the port left out when it is the scheme's own;
// "file://" for every file: URL; "" when the text has no usable origin.
std::string UrlOrigin(std::string_view url);

}  // namespace wf
