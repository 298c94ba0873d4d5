// The "Powered by" line at the bottom left of the download window: a link the publisher may
// reword (ShowPoweredByText), point elsewhere (ShowPoweredByURL) or turn off
// (ShowPoweredByWayfetch 0). The smallest templates and the face-only one have no room for it.
#pragma once

#include <string>

namespace wf {

class IniStore;

// The page the line opens when the publisher names none.
#ifndef WF_POWERED_BY_URL
#define WF_POWERED_BY_URL "https://wayfetch.example/"
#endif
inline constexpr const char* kPoweredByDefaultUrl = WF_POWERED_BY_URL;

// The line's mark-up (" <A>...</A> "), or "" when the window shows none. allowed: the run allows
// the line (start-up refuses it for the face-only style).
std::string PoweredByMarkup(IniStore& settings, int templateId, bool allowed);

// Where a click on the line goes: ShowPoweredByURL, else the default page.
std::string PoweredByPage(IniStore& settings);

}  // namespace wf
