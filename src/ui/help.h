// Context help. The program's help is a web page: the user setting HelpFile, when it is an http or
// https address, is opened in the browser with "#topic<N>" added, so a help site can hold one anchor
// per topic (an address that already names an anchor is opened as it is). A compiled help file
// (.CHM) cannot be shown on this system, so any other HelpFile shows nothing.
#pragma once

#include <string>

namespace wf {

inline constexpr const char* kHelpFileName = "WAYFETCH.CHM";
inline constexpr int kHelpTopicProxy = 74;

// The help file: the user setting HelpFile; else kHelpFileName in mainFolder; else (no main folder,
// or one still holding "%MAINDIR%") the bare name.
std::string HelpFilePath(const std::string& mainFolder = "");

// The address ShowHelp opens for topic, or "" when HelpFile is no web page.
std::string HelpPageUrl(int topic);

// Opens the help page for topic. True when a page was handed to the browser.
bool ShowHelp(int topic);

}  // namespace wf
