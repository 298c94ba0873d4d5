/*
 * Builds the mark-up of a small credit line and the page it links to from the settings; a refused
 * run, one of three templates or a zero switch leaves the mark-up empty.
 */
#include "ui/powered_by.h"

#include "app/settings.h"
#include "res/strings.h"

namespace wf {

std::string PoweredByMarkup(IniStore& settings, int templateId, bool allowed) {
    if (!allowed || templateId == 157 || templateId == 158 || templateId == 169) return {};
    if (ToteInt(settings, "ShowPoweredByWayfetch", 1) == 0) return {};
    const std::string text = ToteText(settings, "ShowPoweredByText");
    return text.empty() ? LoadString(IDS_POWERED_BY) : " <A>" + text + "</A> ";
}

std::string PoweredByPage(IniStore& settings) {
    const std::string url = ToteText(settings, "ShowPoweredByURL");
    return url.empty() ? kPoweredByDefaultUrl : url;
}

}  // namespace wf
