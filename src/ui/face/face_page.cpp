#include "ui/face/face_page.h"

#include <cctype>
#include <cstdio>

#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

std::string Scheme(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.'))
        ++i;
    // One letter before ":" is a drive, not a scheme.
    if (i < 2 || i >= text.size() || text[i] != ':' || !std::isalpha(static_cast<unsigned char>(text[0])))
        return "";
    return ToLower(text.substr(0, i));
}

}  // namespace

std::optional<std::string> ChooseFacePage(FaceMoment moment, const FacePages& pages, bool freshStart,
                                          std::string_view fileName) {
    switch (moment) {
        case FaceMoment::Created:
            if (!freshStart && !pages.resume.empty()) return pages.resume;
            // %STATE% is filled here already, so FillFaceTemplate finds none left and cannot write
            // "downloading" over "starting".
            if (freshStart) return ReplaceAll(pages.start, "%STATE%", "starting");
            return pages.start;
        case FaceMoment::NextItem:
            // A "%" suggests a placeholder, whose value may differ for the next item, so the page
            // is due even without refreshNewFile.
            if (pages.refreshNewFile || pages.start.find('%') != std::string::npos) return pages.start;
            return std::nullopt;
        case FaceMoment::UserResumed:
            if (!pages.resume.empty() && StartsWithNoCase(fileName, "wayfetch")) return pages.resume;
            return std::nullopt;
        case FaceMoment::FileDone:
            if (!pages.finish.empty()) return pages.finish;
            return std::nullopt;
    }
    return std::nullopt;
}

std::string PercentEncode(std::string_view text) {
    return PercentEncodeExcept(text, "-._~");
}

std::string FillFaceTemplate(std::string_view page, const FaceTemplateValues& v) {
    // Only real URLs get encoded values. A local path is encoded later by ClassifyFacePage, and
    // doing it twice would turn a space into "%2520".
    const bool url = !Scheme(page).empty() && !StartsWithNoCase(page, "res:");
    const auto value = [url](const std::string& s) { return url ? PercentEncode(s) : s; };
    const int total = v.totalFiles < 1 ? 1 : v.totalFiles;
    std::string text(page);
    text = ReplaceAll(text, "%BGCOLOR%", value(v.bgColor));
    text = ReplaceAll(text, "%CURFILENUM%", std::to_string(v.itemIndex + 1));
    text = ReplaceAll(text, "%MAXFILENUM%", std::to_string(total));
    text = ReplaceAll(text, "%FILENAME%", value(v.fileName));
    text = ReplaceAll(text, "%FILESIZE%", std::to_string(v.fileSize));
    text = ReplaceAll(text, "%STATE%", v.finished ? "finished" : "downloading");
    text = ReplaceAll(text, "%UNIQUEID%", value(v.uniqueId));
    return text;
}

FaceSource ClassifyFacePage(std::string_view page) {
    FaceSource source;
    const std::string text = Trim(page);
    if (text.empty()) return source;
    if (StartsWithNoCase(text, "res:")) {
        const std::string number = Trim(text.substr(4));
        int n = 0;
        for (char c : number) {
            if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000000) return source;
            n = n * 10 + (c - '0');
        }
        if (number.empty()) return source;
        source.kind = FaceSource::Kind::Resource;
        source.resource = n;
        return source;
    }
    const std::string scheme = Scheme(text);
    if (scheme.empty()) {
        source.kind = FaceSource::Kind::LocalFile;
        source.path = text;
        // A drive's path ("C:\\faces\\p.htm") is file:///C:/faces/p.htm, its colon kept as it is.
        const bool drive = text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
        std::string encoded = drive ? "/" + text.substr(0, 2) : "";
        for (size_t i = drive ? 2 : 0; i < text.size(); ++i) {
            const char c = text[i];
            encoded += c == '/' || (drive && c == '\\') ? std::string("/") : PercentEncode(std::string(1, c));
        }
        source.url = "file://" + encoded;
        return source;
    }
    source.kind = FaceSource::Kind::Url;
    source.url = text;
    return source;
}

std::string UrlOrigin(std::string_view url) {
    const std::string scheme = Scheme(url);
    if (scheme.empty()) return "";
    if (scheme == "file") return "file://";
    std::string_view rest = url.substr(scheme.size() + 1);
    // Texts such as "about:blank" have a scheme but no host, hence no origin.
    if (rest.substr(0, 2) != "//") return "";
    rest.remove_prefix(2);
    const size_t end = rest.find_first_of("/?#");
    std::string authority = ToLower(rest.substr(0, end));
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (authority.empty()) return "";
    const size_t colon = authority.rfind(':');
    // A "]" after the last colon means the colon is inside an IPv6 address: "[::1]" has no port,
    // "[::1]:8080" has one.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443") || port.empty())
            authority.erase(colon);
    }
    return scheme + "://" + authority;
}

}  // namespace wf
