// The machine identifier of the face page: 8 characters that stay the same for one user's program
// on one machine, and tell nothing about the machine to whoever reads them.
//
// The bytes come from the platform (here); the digest and its text from the layer above, which owns
// SHA-1 and Base64 (see UniqueId in ui/run_sequence.h).
#pragma once

#include <string>
#include <string_view>

namespace wf {

// The bytes the identifier is made from, in this order: the machine id (/etc/machine-id, else
// /var/lib/dbus/machine-id, trimmed; left out when neither can be read), the total memory in bytes
// (4 bytes, little-endian, its low 32 bits), the temporary folder with a trailing "/", that folder's
// birth time as "%Y/%m/%d %H:%M:%S" local time (left out where the file system does not keep one: its
// change time moves with every file made in it), the program's path, and the host name (when known).
// There is no screen size here: the identifier must not depend on whether a display is there.
std::string UniqueIdInput(const std::string& programPath);

// The identifier from the standard Base64 text of the digest: "+" and "/" removed, the first 8 kept.
std::string UniqueIdFromBase64(std::string_view base64);

}  // namespace wf
