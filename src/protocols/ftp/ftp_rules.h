// The FTP client's decisions that depend only on reply texts and settings, as pure functions:
// reading the addresses of PASV and EPSV answers, the size in SIZE and RETR answers, the feature
// list, the current directory, and classifying a refused login.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wf {

// Server types from SYST; they choose how PWD and listings are read.
inline constexpr int kFtpServerUnix = 1;
inline constexpr int kFtpServerVms = 3;
inline constexpr int kFtpServerNetware = 5;

// The longest a server's "try again in N minutes" may make us wait.
inline constexpr int kMaxServerDelaySeconds = 600;

struct FtpEndpoint {
    std::string host;  // as the server named it (dotted quad for PASV)
    uint16_t port = 0;
};

// The h1,h2,h3,h4,p1,p2 between "(" and ")" of a 227 answer (or, without parentheses, the first run
// of six numbers); nothing when they are not six numbers of 0..255 or the port is 0.
std::optional<FtpEndpoint> ParsePasvReply(std::string_view text);
// The port of a 229 answer, "(|||port|)" with any delimiter character; nothing when malformed.
std::optional<uint16_t> ParseEpsvReply(std::string_view text);
// "h1,h2,h3,h4,p1,p2" for PORT; empty when address is not IPv4.
std::string PortArgument(std::string_view address, uint16_t port);
// "|1|address|port|" or "|2|address|port|" for EPRT.
std::string EprtArgument(std::string_view address, uint16_t port);

// The number after the code of a 213 answer to SIZE.
struct FtpSize {
    bool ok = false;    // a number was there
    bool huge = false;  // digits that do not fit 63 bits
    int64_t size = 0;
};
FtpSize ParseSizeReply(std::string_view firstLineText);
// The time of a 213 answer to MDTM ("YYYYMMDDhhmmss", optionally ".sss"), which is UTC, as seconds
// since 1970; nothing for any other text or an impossible date.
std::optional<int64_t> ParseMdtmReply(std::string_view firstLineText);

// The number in "(N bytes)" or "(N bytes.)" of a 150 answer, ignoring case; -1 when none; huge as
// for SIZE.
FtpSize ParseRetrBytes(std::string_view replyText);

// The file's size by the "(N bytes)" of a 150 answer. Servers name the whole file or, after REST, what
// is left of it; knownSize (by SIZE or the item, 0 when unknown) tells which. 0: no size to take;
// -1: after REST the count fits neither reading.
int64_t SizeFromRetrBytes(int64_t bytes, int64_t offset, int64_t knownSize);

struct FtpFeatures {
    bool restStream = false;
    bool appe = false;
    bool chmod = false;
    bool size = false;
    bool mdtm = false;
    bool tls = false;
    bool epsv = false;
    bool mlst = false;
};
FtpFeatures ParseFeatures(std::string_view replyText);
// "Features:  REST #; SIZE; ..." for the job log; empty when none was found.
std::string FeaturesLogText(const FtpFeatures& features);

// The server type by a SYST answer's text.
int ServerTypeOf(std::string_view systText);
// The directory in a 257 answer: between the first two double quotes ("" inside is one quote);
// for VMS the part up to the last "]". Empty when none.
std::string PwdDirectory(std::string_view text, int serverType);

enum class FtpLoginVerdict {
    Refused,    // the login is wrong: ask for another
    Busy,       // try again later
    Permanent,  // a refusal that waiting will not change
};
struct FtpLoginFailure {
    FtpLoginVerdict verdict = FtpLoginVerdict::Busy;
    int delaySeconds = 0;  // the server's own "try again in" wait, capped; 0 when it named none
};
// A login reply of 400 or more (or below 100). busyReconnect: "BusyReconnect"; useServerDelay:
// "BusyUseServerDelay".
FtpLoginFailure ClassifyLoginFailure(int code, std::string_view replyText, bool busyReconnect,
                                     bool useServerDelay);
// The wait a reply names: the number before "MINUTE" times 60, else the one before "SECOND", plus 1;
// 0 when none; at most kMaxServerDelaySeconds.
int ServerDelaySeconds(std::string_view replyText);

// A refusal of RETR or CWD that says the file is not there.
bool SaysNotFound(std::string_view replyText);
// An upload-ratio server asking for uploads first.
bool IsCreditServer(std::string_view replyText);
// A STAT answer that means the server cannot STAT files.
bool StatUnsupported(std::string_view replyText);
// A login refusal that mentions security (the server wants TLS).
bool MentionsSecurity(std::string_view replyText);

// The path of an ftp URL's object as the server is to see it: %XX escapes decoded. Nothing when the
// decoded path holds a line break or another control byte (it would end the command early).
std::optional<std::string> FtpCommandPath(std::string_view object);
// Whether the file is fetched by name after CWD: its folder has a blank or "%20", or alwaysCwd.
bool UseCwdFor(std::string_view object, bool alwaysCwd);

}  // namespace wf
