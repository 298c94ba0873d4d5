// UTF-8 inside the program, UTF-16 at every Windows call: the one pair of conversions.
// Invalid input is converted with U+FFFD in place of what cannot be read, never dropped silently.
#pragma once

#include <string>
#include <string_view>

namespace wf {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// An absolute path as the wide APIs take it beyond MAX_PATH: "\\?\C:\..." or "\\?\UNC\server\...",
// with "/" turned to "\" (the prefix turns off that translation in the system). Relative paths and
// paths already prefixed are only converted.
std::wstring WidePath(std::string_view path);

// The text of a Windows error code (GetLastError, WSAGetLastError), without the trailing line end.
std::string WindowsErrorText(unsigned long code);

}  // namespace wf
