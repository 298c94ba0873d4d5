// What sockets mean the same on every system: numeric address text, and the questions asked of it.
#include "platform/socket.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/socket_address.h"

namespace wf {

namespace {

bool ParseIpv4(std::string_view text, uint8_t* out) {
    uint8_t parts[4] = {};
    int count = 0;
    bool inPart = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (!inPart) {
                if (++count > 4) return false;
                inPart = true;
            } else if (parts[count - 1] == 0) {
                return false;  // a leading zero
            }
            const unsigned value = parts[count - 1] * 10u + unsigned(c - '0');
            if (value > 255) return false;
            parts[count - 1] = static_cast<uint8_t>(value);
        } else if (c == '.' && inPart) {
            if (count == 4) return false;
            inPart = false;
        } else {
            return false;
        }
    }
    if (count < 4) return false;
    std::memcpy(out, parts, 4);
    return true;
}

bool ParseIpv6(std::string_view text, uint8_t* out) {
    uint8_t parts[16] = {};
    size_t at = 0;          // bytes written
    size_t gap = SIZE_MAX;  // where "::" stands
    size_t pos = 0;
    if (text.empty()) return false;
    if (text[0] == ':') {
        if (text.size() < 2 || text[1] != ':') return false;
        pos = 1;
    }
    size_t token = pos;
    unsigned value = 0;
    int digits = 0;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (int d = 0; std::from_chars(&c, &c + 1, d, 16).ec == std::errc()) {
            if (digits == 4) return false;
            value = value << 4 | unsigned(d);
            ++digits;
            continue;
        }
        if (c == ':') {
            token = pos;
            if (digits == 0) {
                if (gap != SIZE_MAX) return false;
                gap = at;
                continue;
            }
            if (pos == text.size() || at + 2 > 16) return false;
            parts[at++] = static_cast<uint8_t>(value >> 8);
            parts[at++] = static_cast<uint8_t>(value);
            digits = 0;
            value = 0;
            continue;
        }
        if (c == '.' && at + 4 <= 16 && ParseIpv4(text.substr(token), parts + at)) {
            at += 4;
            digits = 0;
            break;
        }
        return false;
    }
    if (digits > 0) {
        if (at + 2 > 16) return false;
        parts[at++] = static_cast<uint8_t>(value >> 8);
        parts[at++] = static_cast<uint8_t>(value);
    }
    if (gap != SIZE_MAX) {
        if (at == 16) return false;  // "::" would stand for no group at all
        const size_t tail = at - gap;
        std::memmove(parts + 16 - tail, parts + gap, tail);
        std::memset(parts + gap, 0, 16 - tail - gap);
        at = 16;
    }
    if (at != 16) return false;
    std::memcpy(out, parts, 16);
    return true;
}

std::string Ipv4Text(const uint8_t* b) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

}  // namespace

bool ParseNetAddress(std::string_view text, NetAddress& out) {
    text = text.substr(0, text.find('\0'));
    NetAddress a;
    if (ParseIpv4(text, a.bytes)) {
        a.family = SocketFamily::V4;
    } else if (ParseIpv6(text, a.bytes)) {
        a.family = SocketFamily::V6;
    } else {
        return false;
    }
    out = a;
    return true;
}

std::string NetAddressText(const NetAddress& address) {
    const uint8_t* b = address.bytes;
    if (address.family == SocketFamily::V4) return Ipv4Text(b);
    unsigned words[8];
    for (int i = 0; i < 8; ++i) words[i] = unsigned(b[2 * i]) << 8 | b[2 * i + 1];
    // The longest run of zero groups (the first of equals), when two or more long.
    int best = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && words[j] == 0) ++j;
        if (j - i > bestLen) best = i, bestLen = j - i;
        i = j;
    }
    if (bestLen < 2) best = -1;
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (best >= 0 && i >= best && i < best + bestLen) {
            if (i == best) text += ':';
            continue;
        }
        if (i != 0) text += ':';
        // An IPv4 address carried in IPv6 (compatible "::a.b.c.d", mapped "::ffff:a.b.c.d").
        if (i == 6 && best == 0 && (bestLen == 6 || (bestLen == 5 && words[5] == 0xffff))) {
            text += Ipv4Text(b + 12);
            break;
        }
        char group[8];
        std::snprintf(group, sizeof group, "%x", words[i]);
        text += group;
    }
    if (best >= 0 && best + bestLen == 8) text += ':';
    return text;
}

bool AddressFamilyOf(const std::string& text, SocketFamily& family) {
    NetAddress a;
    if (!ParseNetAddress(text, a)) return false;
    family = a.family;
    return true;
}

bool IsNumericAddress(const std::string& text) {
    SocketFamily family;
    return AddressFamilyOf(text, family);
}

bool IsIpv4Address(const std::string& text) {
    SocketFamily family;
    return AddressFamilyOf(text, family) && family == SocketFamily::V4;
}

bool IsLoopbackAddress(const std::string& text) {
    NetAddress a;
    if (!ParseNetAddress(text, a)) return false;
    if (a.family == SocketFamily::V4) return a.bytes[0] == 127;
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a.bytes, kLoopback6, 16) == 0;
}

bool Ipv4ToNet(const std::string& text, uint32_t& addressNet) {
    NetAddress a;
    if (!ParseNetAddress(text, a) || a.family != SocketFamily::V4) return false;
    std::memcpy(&addressNet, a.bytes, 4);
    return true;
}

std::string Ipv4FromNet(uint32_t addressNet) {
    NetAddress a;
    std::memcpy(a.bytes, &addressNet, 4);
    return NetAddressText(a);
}

bool LocalName(SocketHandle s, std::string& address, uint16_t& port) {
    return SocketEndName(s, false, address, port);
}

bool PeerName(SocketHandle s, std::string& address, uint16_t& port) {
    return SocketEndName(s, true, address, port);
}

}  // namespace wf
