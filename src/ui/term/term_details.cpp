#include "ui/term/term_details.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/run_summary.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr const char* kRequestStart = "-----StartRequest";
constexpr const char* kSent = ">>>> ";
constexpr const char* kError = "!!!! ";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.size() >= head.size() && EqualsNoCase(text.substr(0, head.size()), head);
}

// The value of "Name: value", or "" when the line is another header.
std::string HeaderValue(const std::string& line, const std::string& name) {
    return StartsWith(line, name + ":") ? Trim(line.substr(name.size() + 1)) : "";
}

int64_t Number(const std::string& text) {
    int64_t n = 0;
    bool any = false;
    for (char c : text) {
        if (c == ',') continue;
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        n = n * 10 + (c - '0');
        any = true;
    }
    return any ? n : -1;
}

std::string Digits(int64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

// "6,000,000 bytes (5.7 MB)".
std::string Bytes(int64_t n) {
    const std::string digits = Digits(n) + (n == 1 ? " byte" : " bytes");
    return n < 1024 ? digits : digits + " (" + SizeUnitsText(n) + ")";
}

// "byte 2,345,678 (2.2 MB)".
std::string Offset(int64_t n) {
    return "byte " + Digits(n) + (n < 1024 ? "" : " (" + SizeUnitsText(n) + ")");
}

// An FTP reply as the log keeps it: "[state] 213 6000000".
bool FtpReply(const std::string& line, int& code, std::string& text) {
    const size_t close = line.find("] ");
    if (line.empty() || line[0] != '[' || close == std::string::npos) return false;
    const std::string reply = line.substr(close + 2);
    if (reply.size() < 3 || !std::isdigit(static_cast<unsigned char>(reply[0]))) return false;
    code = std::atoi(reply.substr(0, 3).c_str());
    text = Trim(reply);
    return true;
}

}  // namespace

std::string ReadableTransferDetails(const std::string& log) {
    std::vector<std::string> lines = Lines(log);
    // The current request: from the last start on.
    size_t from = 0;
    bool started = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(kRequestStart) != std::string::npos) {
            from = i;
            started = true;
        }
    }

    std::string connectTo, host, request, status, server, type, problem;
    int64_t rangeFrom = -1, length = -1, total = -1, ftpSize = -1, ftpRest = -1;
    int httpCode = 0, ftpCode = 0;
    bool ftp = false, ftpRestTaken = false, inReply = false, sawRequest = false;
    for (size_t i = from; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (StartsWith(line, kError)) {
            // The log marks where the headers go and come in red too; anything else is a problem.
            const std::string what = Trim(line.substr(5));
            if (what.find("Header Recv") != std::string::npos) {
                inReply = true;
            } else if (what.find("Header Sent") != std::string::npos) {
                inReply = false;
            } else if (!what.empty()) {
                problem = what;
            }
            continue;
        }
        if (StartsWith(line, "Connecting")) {
            const size_t open = line.find('['), close = line.find(']');
            if (open != std::string::npos && close > open) connectTo = line.substr(open + 1, close - open - 1);
            continue;
        }
        const bool sent = StartsWith(line, kSent);
        if (sent) line = line.substr(5);
        if (sent && (StartsWith(line, "GET ") || StartsWith(line, "HEAD ") || StartsWith(line, "POST "))) {
            request = line;
            sawRequest = true;
            inReply = false;
            rangeFrom = -1;
            continue;
        }
        if (sent && StartsWith(line, "RETR ")) {
            ftp = sawRequest = true;
            request = line;
            continue;
        }
        if (sent && StartsWith(line, "REST ")) {
            ftp = true;
            // "REST 1" alone asks whether the server can resume at all; a real resume follows
            // with the offset.
            if (Trim(line) != "REST 1") ftpRest = Number(line.substr(5));
            continue;
        }
        int code = 0;
        std::string reply;
        if (FtpReply(line, code, reply)) {
            ftp = true;
            ftpCode = code;
            status = reply;
            if (code == 213 && reply.size() > 4) ftpSize = Number(reply.substr(4));
            if (code == 350) ftpRestTaken = true;
            if (code >= 400) problem = reply;
            continue;
        }
        if (StartsWith(line, "HTTP/")) {
            const size_t space = line.find(' ');
            if (space != std::string::npos) {
                status = Trim(line.substr(space + 1));
                httpCode = std::atoi(status.c_str());
            }
            inReply = true;
            length = total = -1;
            server = type = "";
            continue;
        }
        if (!inReply) {
            if (std::string v = HeaderValue(line, "Host"); !v.empty()) host = v;
            if (std::string v = HeaderValue(line, "Range"); StartsWith(v, "bytes=")) rangeFrom = Number(v.substr(6));
            continue;
        }
        if (std::string v = HeaderValue(line, "Server"); !v.empty()) server = v;
        if (std::string v = HeaderValue(line, "Content-Type"); !v.empty()) type = v;
        if (std::string v = HeaderValue(line, "Content-Length"); !v.empty()) length = Number(v);
        if (std::string v = HeaderValue(line, "Content-Range"); !v.empty()) {
            const size_t slash = v.find('/');
            if (slash != std::string::npos) total = Number(v.substr(slash + 1));
        }
    }
    if (!started && !sawRequest && connectTo.empty() && status.empty()) return "";

    std::string out = "transfer details\n";
    auto add = [&out](const std::string& label, const std::string& value) {
        if (!value.empty()) out += "  " + label + std::string(10 - label.size(), ' ') + value + "\n";
    };
    if (status.empty()) {
        add("Status:", sawRequest             ? "request sent, waiting for the reply"
                       : !connectTo.empty() ? "connecting"
                                            : "starting a request");
    } else {
        add("Status:", status);
    }
    // The size: the total a partial reply names, else what the whole reply holds.
    int64_t size = ftp ? ftpSize : total >= 0 ? total : length >= 0 && rangeFrom <= 0 ? length : -1;
    if (!ftp && size < 0 && length >= 0 && httpCode == 200) size = length;
    add("Size:", size >= 0 ? Bytes(size) : "");
    std::string where = !host.empty() ? host : connectTo;
    if (!connectTo.empty() && !host.empty() && host.find(connectTo) == std::string::npos)
        where += " (" + connectTo + ")";
    if (!server.empty()) where += where.empty() ? server : ", " + server;
    add("Server:", where);
    std::string resumed;
    if (ftp) {
        if (ftpRest > 0)
            resumed = ftpRestTaken ? "yes, from " + Offset(ftpRest) : "asked from " + Offset(ftpRest);
        else if (ftpCode != 0)
            resumed = "no, from the start";
    } else if (rangeFrom > 0) {
        resumed = httpCode == 206   ? "yes, from " + Offset(rangeFrom)
                  : httpCode == 200 ? "no: asked from " + Offset(rangeFrom) + ", the server sent the whole file"
                  : httpCode == 0   ? "asked from " + Offset(rangeFrom)
                                    : "no";
    } else if (sawRequest) {
        resumed = "no, from the start";
    }
    add("Resumed:", resumed);
    add("Type:", type);
    add("Problem:", problem);
    return out;
}

}  // namespace wf
