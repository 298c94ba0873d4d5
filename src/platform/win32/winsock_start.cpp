#include "platform/win32/winsock_start.h"

#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace wf {

void StartWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        const int error = WSAStartup(MAKEWORD(2, 2), &data);
        if (error != 0) {
            std::fprintf(stderr, "wayfetchtote: cannot start Windows sockets (error %d)\n", error);
            std::abort();
        }
    });
}

}  // namespace wf
