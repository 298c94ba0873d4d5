// wf_tcp_relay SERVER_PORT [--rate BYTES_PER_SECOND] [--cut BYTES]: a TcpRelay in front of a
// server on 127.0.0.1; prints the port it listens on, then relays until SIGTERM or SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/tcp_relay.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVER_PORT [--rate BYTES_PER_SECOND] [--cut BYTES]\n", argv[0]);
        return 2;
    }
    wf::test::RelayOptions options;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0)
            options.bytesPerSecond = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--cut") == 0)
            options.cutAfter = std::atoll(argv[i + 1]);
        else
            return 2;
    }
    const int port = std::atoi(argv[1]);
    if (port <= 0 || port > 65535) return 2;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the relay's threads leave them to the wait below
    wf::test::TcpRelay relay(static_cast<uint16_t>(port), options);
    if (relay.Port() == 0) return 1;
    std::printf("%u\n", relay.Port());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
