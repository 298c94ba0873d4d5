// Context help. The program's help is a web page: the user setting HelpFile, when it is an http or
// https address, is opened in the browser with "#topic<N>" added, so a help site can hold one anchor
// per topic (an address that already names an anchor is opened as it is). A compiled help file
// (.CHM) cannot be shown on this system: without a web HelpFile the publisher's help page opens.
#pragma once

#include <string>

namespace wf {

inline constexpr const char* kHelpFileName = "WAYFETCH.CHM";
inline constexpr int kHelpTopicProxy = 74;

// The help file: the user setting HelpFile; else kHelpFileName in mainFolder; else (no main folder,
// or one still holding "%MAINDIR%") the bare name.
std::string HelpFilePath(const std::string& mainFolder = "");

// The publisher's help page ([Branded] WebPageHelp, else WebPage), the help shown when HelpFile is
// no web page. Only an http or https address is kept.
void SetHelpWebPage(const std::string& url);

// The address ShowHelp opens for topic: HelpFile with its anchor, else the publisher's help page;
// "" when neither is a web page.
std::string HelpPageUrl(int topic);

// Opens the help page for topic. True when a page was handed to the browser.
bool ShowHelp(int topic);

}  // namespace wf
