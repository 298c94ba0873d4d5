// What the download window does when a file is done: distinct local names for the items of a run,
// the texts of the finished form, the whole-file check as the window shows it, opening the file and
// the publisher's web pages.
#pragma once

#include <cstdint>
#include <string>

namespace wf {

class DownloadList;
class IniStore;

// A local path for slot's file that no other item of the list uses: wanted itself, else
// "name (1).ext", "name (2).ext", ... (the partial suffix stays at the end). Items are compared by
// their final names, so "a.zip" and "a.zip.Wayfetch" count as the same file. Files already on disk
// are left to the final rename, which never overwrites one.
std::string UniqueLocalPath(const DownloadList& list, int slot, const std::string& wanted);

// "&Run..." for a program (".exe", any case), else "&View..."; "" when compact.
std::string FinishedButtonText(const std::string& path, bool compact);

// "Elapsed: h:mm:ss (Ave. 800.0 KB/s)" for elapsedSeconds over bytes; "" when the item itself took
// under a second (itemElapsed).
std::string ElapsedLine(int64_t itemElapsed, int64_t elapsedSeconds, int64_t bytes);

// The first http(s) page of [Branded] WebPage, [Branded] WebPageHelp, [Tote] ShowPoweredByURL, as
// given; pages of other schemes are skipped.
std::string FirstWebPage(const std::string& webPage, const std::string& webPageHelp,
                         const std::string& poweredByUrl);

// The publisher's help page: [Branded] WebPageHelp, else [Branded] WebPage (as given).
std::string BrandedHelpPage(IniStore& settings);

// Opens the finished file with the desktop (deleting an empty "path.Wayfetch" left beside it).
// Shows the failure in a warning box unless quiet. True when the opener started.
bool OpenDownloadedFile(const std::string& path, bool quiet);

}  // namespace wf
