// Opening a file, a folder or a web page with the desktop's handler: xdg-open, started directly
// with an argument vector (never through a shell string, so nothing in a name or URL can become a
// command of its own).
#pragma once

#include <functional>
#include <string>

namespace wf {

// Starts the desktop's opener on pathOrUrl and does not wait for it. True when it could be
// started. A text starting with "-" is never handed over (it would read as an option).
bool OpenWithDesktop(const std::string& pathOrUrl);

// Only http: and https: addresses may be opened as web pages.
bool IsWebPageUrl(const std::string& url);
// OpenWithDesktop for an address that IsWebPageUrl accepts; false (nothing started) otherwise.
bool OpenWebPage(const std::string& url);

// Tests replace the opener (nullptr restores xdg-open).
using DesktopOpener = std::function<bool(const std::string& pathOrUrl)>;
void SetDesktopOpener(DesktopOpener opener);

}  // namespace wf
