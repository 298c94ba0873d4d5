#include "app/app_name.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "res/strings.h"

namespace wf {

namespace {

std::string g_appName;
std::string g_appNameLower;

// Every occurrence; a replacement that holds the placeholder itself is put in once only. The scan
// goes on after each replacement rather than from the start, so no name can make it loop.
void ReplacePlaceholder(std::string& text, const std::string& find, const std::string& with) {
    if (with.find(find) != std::string::npos) {
        if (size_t p = text.find(find); p != std::string::npos) text.replace(p, find.size(), with);
        return;
    }
    for (size_t p = text.find(find); p != std::string::npos; p = text.find(find, p + with.size()))
        text.replace(p, find.size(), with);
}

}  // namespace

void SetAppName(const std::string& name) {
    g_appName = name;
    g_appNameLower = name;
    for (char& c : g_appNameLower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

const std::string& AppName() {
    return g_appName;
}

std::string ApplyAppName(const std::string& text) {
    const std::string& name = g_appName.empty() ? std::string("WayfetchTote") : g_appName;
    const std::string& lower = g_appName.empty() ? std::string("wayfetchtote") : g_appNameLower;
    std::string out = text;
    ReplacePlaceholder(out, "XWayfetchToteX", name);
    ReplacePlaceholder(out, "XWayfetchX", name);
    ReplacePlaceholder(out, "xwayfetchx", lower);
    return out;
}

std::string AppText(int stringId) {
    return ApplyAppName(LoadString(stringId));
}

std::string AppTextFormat(int stringId, const std::string& arg) {
    const std::string& format = LoadString(stringId);
    int n = std::snprintf(nullptr, 0, format.c_str(), arg.c_str());
    if (n < 0) return ApplyAppName(format);
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::snprintf(buf.data(), buf.size(), format.c_str(), arg.c_str());
    return ApplyAppName(std::string(buf.data(), static_cast<size_t>(n)));
}

}  // namespace wf
