// Numeric address text, read and written without the system (the rules of inet_pton and
// inet_ntop), so every system reads and writes addresses alike. Private to the platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace wf {

struct NetAddress {
    SocketFamily family = SocketFamily::V4;
    uint8_t bytes[16] = {};  // network order: the first 4 for V4
};

// "10.1.2.3" (four decimal parts, no leading zeros) or an IPv6 text ("2001:db8::1",
// "::ffff:10.1.2.3"; no brackets, no zone). Reading stops at a NUL, as the system's does.
bool ParseNetAddress(std::string_view text, NetAddress& out);
// The shortest text: IPv6 with the longest run of zero groups as "::" and a mapped or compatible
// IPv4 address in dotted form.
std::string NetAddressText(const NetAddress& address);

// The system's part: the numeric address and port of a socket's own end or of its peer's; false
// (and "" / 0) when there is none.
bool SocketEndName(SocketHandle s, bool peer, std::string& address, uint16_t& port);

}  // namespace wf
