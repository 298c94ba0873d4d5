// What an item's record in the list is worth against the files on disk when the list is loaded.
// The list may be older than the files: it is recorded about once a second while a download runs,
// and a process killed in between leaves more on disk than the list says.
#pragma once

#include <cstdint>
#include <string>

namespace wf {

// The length of the regular file at path, not following a link; -1 when there is none (or it is a
// folder, a link or anything else we did not write).
int64_t RegularFileLength(const std::string& path);

// How much of the regular file at path surely holds written bytes: its length, or, when the file
// has a hole (it was given its length before its bytes arrived), the part before the hole's block.
// -1 when there is no such file.
int64_t WrittenFileLength(const std::string& path);

// The done count of an item that is not segmented, from what its list section recorded and the
// written length of its partial file (WrittenFileLength; -1: none). Such a file is ours and written in order,
// so all of it counts, also when the list recorded less; a file longer than a known size is not the file the
// record speaks of, and only the recorded part of it is kept. Never beyond the file.
int64_t TrustedDoneCount(int64_t recorded, int64_t partialLength, int64_t size);

// The partial file is gone and a file of exactly the item's size lies under its final name: the
// process was stopped between giving the file its final name and recording that. Whether the file
// is really the item's is for the checks that follow (its checksum, what the record says).
// The path without its partial suffix (".Wayfetch", any case, after a name of its own); "" when
// the path has none.
std::string FinalNameOfPartial(const std::string& path);

bool MayBeFinishedUnderFinalName(int64_t partialLength, int64_t finalLength, int64_t size);

}  // namespace wf
