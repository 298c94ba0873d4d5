// The application name from the data block, and the placeholders every shown text passes through.
#pragma once

#include <string>

namespace wf {

// Set once at start-up from [Branded] AppName ("" = the program's own name).
void SetAppName(const std::string& name);
const std::string& AppName();

// Replaces "XWayfetchToteX" and "XWayfetchX" by the application name and "xwayfetchx" by its
// lower-case form (case-sensitive match).
std::string ApplyAppName(const std::string& text);

// A string-table text with the placeholders replaced.
std::string AppText(int stringId);
// A string-table format with one text argument ("%s"), placeholders replaced afterwards, so neither
// the argument nor an application name holding "%" can disturb the format.
std::string AppTextFormat(int stringId, const std::string& arg);

}  // namespace wf
