#include "protocols/ftp/ftp_rules.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

#include "platform/socket.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool Contains(const std::string& upperText, std::string_view upperWord) {
    return upperText.find(upperWord) != std::string::npos;
}

// Decimal digits from pos (thousands commas ignored); huge when they pass 63 bits.
FtpSize ReadNumber(std::string_view text, size_t pos) {
    FtpSize out;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == ',') continue;
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        const int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10) {
            out.huge = true;
            return out;
        }
        value = value * 10 + digit;
        out.ok = true;
    }
    out.size = value;
    return out;
}

// The number of the word just before pos ("5 MINUTES": 5); 0 when that word is not a number.
int NumberBefore(const std::string& text, size_t pos) {
    size_t end = pos;
    while (end > 0 && text[end - 1] == ' ') --end;
    size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    if (start == end || end - start > 6) return 0;
    return std::stoi(text.substr(start, end - start));
}

}  // namespace

std::optional<FtpEndpoint> ParsePasvReply(std::string_view text) {
    size_t open = text.find('(');
    size_t pos = open == std::string_view::npos ? 0 : open + 1;
    if (open == std::string_view::npos) {
        // Some servers leave out the parentheses: the first digit starts the numbers.
        while (pos < text.size() && !std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    }
    int numbers[6];
    for (int i = 0; i < 6; ++i) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        size_t start = pos;
        int value = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 3)
            value = value * 10 + (text[pos++] - '0');
        if (pos == start || value > 255) return std::nullopt;
        numbers[i] = value;
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (i < 5) {
            if (pos >= text.size() || text[pos] != ',') return std::nullopt;
            ++pos;
        }
    }
    FtpEndpoint out;
    out.host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
               std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
    out.port = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
    if (out.port == 0) return std::nullopt;
    return out;
}

std::optional<uint16_t> ParseEpsvReply(std::string_view text) {
    size_t open = text.find('(');
    if (open == std::string_view::npos || open + 4 >= text.size()) return std::nullopt;
    const char d = text[open + 1];
    if (d < 33 || d > 126 || std::isdigit(static_cast<unsigned char>(d))) return std::nullopt;
    if (text[open + 2] != d || text[open + 3] != d) return std::nullopt;
    size_t pos = open + 4;
    int value = 0;
    size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 5)
        value = value * 10 + (text[pos++] - '0');
    if (pos == start || pos >= text.size() || text[pos] != d || value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string PortArgument(std::string_view address, uint16_t port) {
    if (!IsIpv4Address(std::string(address))) return {};
    std::string text(address);
    std::replace(text.begin(), text.end(), '.', ',');
    return text + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
}

std::string EprtArgument(std::string_view address, uint16_t port) {
    const bool v6 = address.find(':') != std::string_view::npos;
    return std::string(v6 ? "|2|" : "|1|") + std::string(address) + "|" + std::to_string(port) + "|";
}

FtpSize ParseSizeReply(std::string_view firstLineText) {
    return ReadNumber(firstLineText, 0);
}

std::optional<int64_t> ParseMdtmReply(std::string_view firstLineText) {
    std::string_view t = firstLineText;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    if (t.size() > 14 && t[14] == '.') {
        for (size_t i = 15; i < t.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
        t = t.substr(0, 14);
    }
    if (t.size() != 14) return std::nullopt;
    for (char c : t)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    auto num = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) v = v * 10 + (t[i] - '0');
        return v;
    };
    const int year = num(0, 4), month = num(4, 2), day = num(6, 2);
    const int hour = num(8, 2), minute = num(10, 2), second = num(12, 2);
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1971 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    // Days from the civil date (proleptic Gregorian), so no time zone of this machine comes in.
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

FtpSize ParseRetrBytes(std::string_view replyText) {
    const std::string upper = Upper(replyText);
    for (std::string_view end : {"BYTES)", "BYTES.)"}) {
        size_t at = upper.find(end);
        if (at == std::string::npos) continue;
        size_t open = upper.rfind('(', at);
        if (open == std::string::npos) continue;
        FtpSize size = ReadNumber(upper, open + 1);
        if (size.ok || size.huge) return size;
    }
    return {};
}

int64_t SizeFromRetrBytes(int64_t bytes, int64_t offset, int64_t knownSize) {
    if (bytes <= 0) return 0;
    if (offset <= 0) return bytes;
    if (knownSize <= 0) return 0;
    if (bytes == knownSize || bytes == knownSize - offset) return knownSize;
    return -1;
}

FtpFeatures ParseFeatures(std::string_view replyText) {
    const std::string upper = Upper(replyText);
    FtpFeatures f;
    f.restStream = Contains(upper, "REST STREAM");
    f.appe = Contains(upper, "APPE");
    f.chmod = Contains(upper, "CHMOD");
    f.size = Contains(upper, "SIZE");
    f.mdtm = Contains(upper, "MDTM");
    f.tls = Contains(upper, "AUTH SSL") || Contains(upper, "AUTH TLS");
    f.epsv = Contains(upper, "EPSV");
    f.mlst = Contains(upper, "MLST");
    return f;
}

std::string FeaturesLogText(const FtpFeatures& f) {
    std::string list;
    if (f.restStream) list += "REST #; ";
    if (f.appe) list += "APPE; ";
    if (f.chmod) list += "CHMOD; ";
    if (f.size) list += "SIZE; ";
    if (f.mdtm) list += "MDTM; ";
    if (f.tls) list += "FTPS; ";
    return list.empty() ? std::string() : "Features:  " + list;
}

int ServerTypeOf(std::string_view systText) {
    const std::string upper = Upper(Trim(systText));
    if (upper.rfind("VMS", 0) == 0) return kFtpServerVms;
    if (upper.rfind("NETWARE", 0) == 0) return kFtpServerNetware;
    return kFtpServerUnix;
}

std::string PwdDirectory(std::string_view text, int serverType) {
    size_t open = text.find('"');
    if (open == std::string_view::npos) return {};
    std::string dir;
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                dir += '"';
                ++i;
                continue;
            }
            break;
        }
        dir += text[i];
    }
    if (serverType == kFtpServerVms) {
        size_t bracket = dir.rfind(']');
        if (bracket != std::string::npos) dir.resize(bracket + 1);
    }
    return dir;
}

int ServerDelaySeconds(std::string_view replyText) {
    const std::string upper = Upper(replyText);
    int seconds = 0;
    size_t at = upper.find("MINUTE");
    if (at != std::string::npos) {
        seconds = NumberBefore(upper, at) * 60;
    } else if ((at = upper.find("SECOND")) != std::string::npos) {
        seconds = NumberBefore(upper, at);
    }
    if (seconds <= 0) return 0;
    return std::min(seconds + 1, kMaxServerDelaySeconds);
}

FtpLoginFailure ClassifyLoginFailure(int code, std::string_view replyText, bool busyReconnect,
                                     bool useServerDelay) {
    const std::string upper = Upper(replyText);
    FtpLoginFailure out;
    const bool refused = (Contains(upper, "USER ") && Contains(upper, " UNKNOWN")) ||
                         Contains(upper, "PASSWORD NOT ACCEPTED") || Contains(upper, "LOGIN INCORRECT") ||
                         Contains(upper, "NAME NOT FOUND") || Contains(upper, "PASSWORD INCORRECT");
    const bool busyWords = Contains(upper, " BUSY") || Contains(upper, "TOO MANY ") ||
                           (Contains(upper, "TRY ") && Contains(upper, " LATER")) ||
                           (Contains(upper, "MAXIMUM ") && Contains(upper, " ALREADY CONNECTED")) ||
                           (Contains(upper, "TOO MANY CONNECTION") && Contains(upper, "FROM YOUR HOST"));
    const bool delay = Contains(upper, "MINUTE") || Contains(upper, "SECOND");
    if (refused) {
        out.verdict = FtpLoginVerdict::Refused;
        return out;
    }
    if (busyWords || delay) {
        out.verdict = FtpLoginVerdict::Busy;
        if (useServerDelay) out.delaySeconds = ServerDelaySeconds(replyText);
        return out;
    }
    // 530 is "not logged in": the login is what the server does not take, whatever its words.
    if (code == 530) {
        out.verdict = FtpLoginVerdict::Refused;
        return out;
    }
    // Other 5xx answers are permanent by the protocol's own rule; waiting does not change them.
    if (code >= 500 && code < 600) {
        out.verdict = FtpLoginVerdict::Permanent;
        return out;
    }
    out.verdict = busyReconnect ? FtpLoginVerdict::Busy : FtpLoginVerdict::Permanent;
    return out;
}

bool SaysNotFound(std::string_view replyText) {
    const std::string upper = Upper(replyText);
    return Contains(upper, "NO SUCH FILE") || Contains(upper, "NOT FOUND");
}

bool IsCreditServer(std::string_view replyText) {
    const std::string upper = Upper(replyText);
    return (Contains(upper, "INSUFFICIENT") && Contains(upper, "CREDITS")) ||
           Contains(upper, "UPLOAD FIRST") || Contains(upper, "NO CREDITS");
}

bool StatUnsupported(std::string_view replyText) {
    const std::string upper = Upper(replyText);
    return Contains(upper, " NOT FOUND") || Contains(upper, "NO SUCH FILE") ||
           Contains(upper, " BAD FLAGS") || Contains(upper, "/BIN/LS") || Contains(upper, " FATAL");
}

bool MentionsSecurity(std::string_view replyText) {
    const std::string upper = Upper(replyText);
    return Contains(upper, "SECURE") || Contains(upper, "SSL") || Contains(upper, "TLS") ||
           Contains(upper, "ENCRYPT");
}

std::optional<std::string> FtpCommandPath(std::string_view object) {
    std::string out;
    out.reserve(object.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < object.size(); ++i) {
        char c = object[i];
        if (c == '%' && i + 2 < object.size() && hex(object[i + 1]) >= 0 && hex(object[i + 2]) >= 0) {
            c = static_cast<char>(hex(object[i + 1]) * 16 + hex(object[i + 2]));
            i += 2;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return std::nullopt;
        out.push_back(c);
    }
    return out;
}

bool UseCwdFor(std::string_view object, bool alwaysCwd) {
    if (alwaysCwd) return true;
    const std::string dir = FtpDirectoryOf(object);
    return dir.find(' ') != std::string::npos || dir.find("%20") != std::string::npos;
}

}  // namespace wf
