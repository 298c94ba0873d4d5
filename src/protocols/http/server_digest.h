// The whole-file digest a server states for the file it serves, read as a check for an item whose
// block gives none: RFC 9530 Repr-Digest (a structured-field dictionary of byte sequences,
// "sha-256=:base64:") and the older RFC 3230 Digest ("SHA-256=base64, MD5=base64"). Of the
// algorithms they name, sha-512, sha-256 and md5 are read; when several are given the strongest
// wins. Both are outside input: a value that does not parse, or a digest of the wrong length, is no
// digest at all.
#pragma once

#include <string>
#include <string_view>

namespace wf {

struct ServerDigest {
    std::string algorithm;  // "sha-512", "sha-256" or "md5"; "" when none was usable
    std::string hex;        // the digest in lower-case hexadecimal

    bool Empty() const { return hex.empty(); }
};

// A Repr-Digest value. A dictionary that does not parse gives nothing, as the format asks.
ServerDigest ReprDigest(std::string_view value);
// A Digest value (comma-separated algorithm=base64 pairs, algorithm names in any case).
ServerDigest InstanceDigest(std::string_view value);

}  // namespace wf
