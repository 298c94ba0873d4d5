// Stands in for platform/socket.h where the tree does not have it yet: the one type the TLS
// channel's header takes from it.
#pragma once
#include <cstdint>
namespace wf {
using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;
}  // namespace wf
