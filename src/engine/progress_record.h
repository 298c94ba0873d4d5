// Progress that survives a crash: what is recorded of a running download, and what a later start
// makes of the files a killed run left behind.
//
// While a download runs, the window records its item once a second with the in-place patch of the
// list; before that every connection writes out its file buffer, so the record claims only bytes
// the partial file holds. A full save still runs only every 15 seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wf {

class CWFInternet;
class DownloadItem;
class DownloadList;

// Every job writes out its buffer and brings the item's progress to what its file holds. Call just
// before the item is recorded.
void PrepareProgressRecord(const std::vector<CWFInternet*>& jobs);

// ---- Pre-allocating a segmented download's file ----

// Whether the disk can take the rest of a file of size bytes that is already existingLength long
// (-1: no file yet), with freeBytes left to the user (-1: unknown, which does not stop it).
bool RoomToPreallocate(int64_t size, int64_t existingLength, int64_t freeBytes);

enum class Preallocation { Done, NoRoom, Failed };
// Sets the partial file's length to size (made when missing, never cut shorter than it is), after
// checking that the disk has room for it: a file longer than the disk can fill fails later, in
// the middle of some segment, with bytes already recorded around the hole.
Preallocation PreallocatePartialFile(const std::string& path, int64_t size);

// ---- A file finished under its final name before the list recorded it ----

enum class FileCheck { None, Match, Mismatch };

// Whether a file found under its final name with exactly the item's size is taken as the finished
// download: a checksum decides when there is one; without one, only when the list already recorded
// every byte as received (the last record before the rename).
bool TakeAsFinished(bool recordedComplete, FileCheck check);

// The whole-file checksum when the item has one, else the piece checksums of its map (a 32-digit
// piece value is an MD5, others a SHA-1 or its leading digits), against the file at path.
FileCheck CheckFinishedFile(const DownloadItem& item, const std::string& path);

// ---- Pieces recorded as done ----

// Every segment the map records as done and that has a checksum is checked against the partial
// file; one that does not match (its bytes never reached the disk whole: a power cut, a disk
// error) is marked undone, to be fetched again. Returns how many were reset.
int VerifyRecordedPieces(DownloadItem& item);
// VerifyRecordedPieces for every unfinished, segmented item of the list.
int VerifyRecordedPieces(DownloadList& list);

// For every unfinished item of the list whose partial file is gone while a file of its size lies
// under its final name: taken as finished (its record points at the final name) when the checks
// above allow (for an item whose record a damaged list lost, the size with the checksum where the
// block has one), else its progress is cleared so it is fetched again. Returns how many were taken.
int AdoptFilesFinishedUnderFinalName(DownloadList& list);

}  // namespace wf
