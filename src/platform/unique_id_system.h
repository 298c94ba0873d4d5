// The system's part of unique_id.cpp: what it tells about this machine, one implementation per
// system. Private to the platform layer.
#pragma once

#include <cstdint>
#include <string>

namespace wf {

// The machine's own identifier as text; "" when it cannot be read.
std::string SystemMachineId();
// The total memory in bytes; false when the system does not tell.
bool SystemTotalMemory(uint64_t& bytes);
// When the folder was made, in seconds since 1970; false where the file system keeps no birth time
// (a change time would move with every file made in it).
bool FolderBirthTime(const std::string& folder, int64_t& unixSeconds);
// The machine's name; "" when unknown.
std::string SystemHostName();

}  // namespace wf
