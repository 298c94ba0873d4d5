// Where a private home keeps the user's profile: a file on Linux, a registry key of the test's own
// on Windows (the program reads WAYFETCH_TEST_PROFILE_KEY only for keys below the tests' own).
#pragma once

#include <string>

namespace wf::test {

// A fresh key for the home whose folder is named `unique`.
std::string TestProfileKey(const std::string& unique);
// Whether the profile at `place` (CProfile's path) exists: the file, or the key.
bool ProfileStored(const std::string& place);
// Everything the profile holds as text, to look for what must never be stored: the file's bytes,
// or each value below the key as "name=data" lines. False when there is no profile to read.
bool ReadProfileText(const std::string& place, std::string& text);
// Removes a test's key with everything below it (Windows; nothing on Linux, where the folder goes).
void RemoveTestProfile(const std::string& place);

}  // namespace wf::test
