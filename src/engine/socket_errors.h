// Socket error codes as the program reports them (the classic Winsock numbers, so texts, logs and
// the job's decisions read the same on every system), the mapping from the system's errno and
// resolver codes, and the text that explains a code to the user.
#pragma once

#include <string>

namespace wf {

enum SocketError : int {
    kSockOk = 0,
    kWsaEintr = 10004,
    kWsaEbadf = 10009,
    kWsaEacces = 10013,
    kWsaEfault = 10014,
    kWsaEinval = 10022,
    kWsaEmfile = 10024,
    kWsaEwouldblock = 10035,
    kWsaEinprogress = 10036,
    kWsaEalready = 10037,
    kWsaEnotsock = 10038,
    kWsaEafnosupport = 10047,
    kWsaEaddrinuse = 10048,
    kWsaEnetunreach = 10051,
    kWsaEconnaborted = 10053,
    kWsaEconnreset = 10054,
    kWsaEnobufs = 10055,
    kWsaEisconn = 10056,
    kWsaEnotconn = 10057,
    kWsaEshutdown = 10058,
    kWsaEtimedout = 10060,
    kWsaEconnrefused = 10061,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
    // Our own, for what the classic numbers have no word for.
    kErrTlsVerify = 12001,     // the server's certificate or name did not pass the check
    kErrTlsHandshake = 12002,  // the secure channel could not be set up
    kErrSocksRefused = 12003,  // the SOCKS proxy refused or did not answer the handshake
};

// The program's code for an errno value (EAGAIN gives 10035, ECONNREFUSED 10061, ...). Values
// without a counterpart come back unchanged; 0 stays 0.
int SocketErrorFromErrno(int err);
// The program's code for a getaddrinfo result (EAI_NONAME gives 11001, ...); 0 stays 0.
int SocketErrorFromResolver(int gaiResult, int savedErrno);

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
