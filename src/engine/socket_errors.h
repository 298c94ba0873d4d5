// The text that explains a socket error code (platform/socket.h: the classic Winsock numbers) to
// the user.
#pragma once

#include <string>

#include "platform/socket.h"

namespace wf {

// The description of a code from the table ("Connection timed out"); "" for 0 and 10022,
// "Unknown #%i" for a code the table does not know.
std::string SocketErrorDescription(int code);

// Explains a socket error. message is the caller's formatted text (text 108, 114 or 129); unless
// quiet, "  (Error #code)" is appended to it (the caller keeps that form for its log). The full text
// is message + "\n\nSocket Error:\n  " + description, or the message alone for 0 and 10022. When
// show is set it goes to the message box (OK; Yes/No with a question for 10047). Returns the
// description alone, or "" and changes nothing when quiet.
std::string SocketErrorText(int code, std::string& message, bool show, bool quiet);

// The full text SocketErrorText would show, for callers that show it themselves.
std::string SocketErrorFullText(int code, const std::string& messageWithCode);

}  // namespace wf
