#include "engine/socket_errors.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "app/app_name.h"
#include "platform/message_box.h"
#include "res/strings.h"

namespace wf {

std::string SocketErrorDescription(int code) {
    static const std::map<int, const char*> kTable = {
        {10004, "Interrupted system call"},
        {10009, "Bad file number"},
        {10013, "Access denied"},
        {10014, "Bad address"},
        {10024, "Too many open files"},
        {10035, "Operation would block"},
        {10036, "Operation now in progress"},
        {10037, "Operation already in progress"},
        {10038, "Socket operation on non-socket"},
        {10039, "Destination address required"},
        {10040, "Message too long"},
        {10041, "Protocol is wrong type for socket"},
        {10042, "Bad protocol option"},
        {10043, "Protocol not supported"},
        {10044, "Socket type not supported"},
        {10045, "Operation not supported on socket"},
        {10046, "Protocol family not supported"},
        {10047,
         "Address family not supported by protocol family\r\n\r\nWould you like help with this problem?"},
        {10048, "Address already in use"},
        {10049, "Can't assign requested address"},
        {10050, "Network is down"},
        {10051, "ICMP network unreachable (other side of a firewall?)"},
        {10052, "Network was reset"},
        {10053, "Connection aborted"},
        {10054, "Connection reset by peer"},
        {10055,
         "No buffer space is available\r\n\r\nPossibly Wayfetch or Windows is running out of resources.  Try "
         "closing and restarting Wayfetch."},
        {10056, "Socket is already connected"},
        {10057, "Socket is not connected"},
        {10058, "Can't send after socket shutdown"},
        {10059, "Too many references"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {10062, "Too many levels of symbolic links"},
        {10063, "Name too long"},
        {10064, "Host is down"},
        {10065, "Host is unreachable"},
        {10066, "Directory not empty"},
        {10067, "EPROCLIM returned"},
        {10068, "EUSERS returned"},
        {10069, "Disk quota exceeded"},
        {10070, "ESTALE returned"},
        {10071, "The object is remote"},
        {10091, "System not ready"},
        {10092, "Version is not supported"},
        {10093, "Not initialized"},
        {11001, "Host not found"},
        {11002, "Try again"},
        {11003, "Non-recoverable error"},
        {11004, "No data record available"},
    };
    if (code == 0 || code == kWsaEinval) return std::string();
    switch (code) {
        case kErrTlsVerify:
            return LoadString(IDS_SOCK_TLS_VERIFY);
        case kErrTlsHandshake:
            return LoadString(IDS_SOCK_TLS_HANDSHAKE);
        case kErrSocksRefused:
            return LoadString(IDS_SOCK_SOCKS_REFUSED);
        default:
            break;
    }
    auto it = kTable.find(code);
    if (it != kTable.end()) return it->second;
    // A system error without a counterpart in the table is described in the system's words; the
    // number itself goes to the job's log only.
    if (std::string words = SystemErrorWords(code); !words.empty()) return words;
    return "Unknown error";
}

std::string SocketErrorFullText(int code, const std::string& messageWithCode) {
    if (code == 0 || code == kWsaEinval) return messageWithCode;
    return messageWithCode + "\n\nSocket Error:\n  " + SocketErrorDescription(code);
}

std::string SocketErrorText(int code, std::string& message, bool show, bool quiet) {
    if (quiet) return std::string();
    // The user reads the cause in words; the number stays in the form the caller logs.
    const std::string shown = SocketErrorFullText(code, message);
    char buf[32];
    std::snprintf(buf, sizeof buf, "  (Error #%i)", code);
    message += buf;
    std::string description = SocketErrorDescription(code);
    if (show) {
        MessageBoxRequest request;
        request.text = ApplyAppName(shown);
        // There is no help viewer to open, so the Yes of 10047 only closes the box.
        request.flags = code == kWsaEafnosupport ? (MB_YESNO | MB_ICONQUESTION) : MB_OK;
        ShowMessageBox(request);
    }
    return description;
}

}  // namespace wf
