// The engine's side of TLS (the channel itself is platform/tls_channel.h): the user's settings
// for it, and its failures as the program's error codes and texts. The server's certificate and
// name are checked against the system's trust store by default; the user may add a CA file
// (TlsCAFile) or turn checking off (TlsVerify=0). A failed check is an error; there is never a
// fall-back to clear text.
#pragma once

#include <string>

#include "platform/tls_channel.h"

namespace wf {

// TlsVerify (default 1) and TlsCAFile (default empty), read now.
TlsOptions ReadTlsSettings();

// After an Error: kErrTlsVerify, kErrTlsHandshake or the socket error code; 0 without a failure.
int TlsErrorCode(const CTlsChannel& channel);
// What went wrong in words ("certificate has expired", "Connection reset by peer", ...): a socket
// error in the program's own words.
std::string TlsErrorText(const CTlsChannel& channel);

}  // namespace wf
