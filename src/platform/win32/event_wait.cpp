// The event loop's wait on Windows: WSAPoll over the watched sockets, plus a loopback datagram
// socket that Wake sends a byte to. WSAPoll is level-triggered like epoll.
//
// The class keeps two handles (event_wait.h); here m_wait holds the watch table and m_wake the
// wake-up socket.
//
// Windows before 10 version 2004 has WSAPoll report no event for a connect that failed; there the
// job's connect time-out ends such an attempt instead of the refusal.
// The program's message names (platform/messages.h) are Windows' own macro names: user32's
// header stays out.
#define NOUSER
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/event_loop.h"
#include "platform/event_wait.h"
#include "platform/win32/winsock_start.h"

namespace wf {
namespace {

struct WatchTable {
    struct Entry {
        uint32_t events;
        uint64_t key;
    };
    std::map<SOCKET, Entry> watches;
    std::vector<WSAPOLLFD> polled;  // rebuilt when the watches change
    std::vector<uint64_t> keys;     // the key of each polled entry after the wake-up socket
    bool changed = true;
    size_t rotate = 0;              // where the next batch starts, so a full batch is fair
};

WatchTable& Table(std::intptr_t wait) {
    return *reinterpret_cast<WatchTable*>(wait);
}

SHORT ToPoll(uint32_t events) {
    SHORT mask = 0;
    if (events & (kIoRead | kIoHangup)) mask |= POLLRDNORM;
    if (events & kIoWrite) mask |= POLLWRNORM;
    return mask;
}

uint32_t FromPoll(SHORT mask, uint32_t asked) {
    uint32_t events = 0;
    if (mask & POLLRDNORM) events |= kIoRead;
    if (mask & POLLWRNORM) events |= kIoWrite;
    if (mask & (POLLERR | POLLNVAL)) events |= kIoError;
    // A peer's end of stream shows as POLLHUP, at times without POLLRDNORM; a read then returns
    // the end at once, so it is readable as on other systems, and a reader sees the end.
    if (mask & POLLHUP) events |= kIoHangup | kIoRead;
    // Reads were not asked for: only the hang-up counts then.
    if (!(asked & kIoRead)) events &= ~static_cast<uint32_t>(kIoRead);
    return events;
}

[[noreturn]] void CannotStart() {
    std::fprintf(stderr, "wayfetchtote: cannot set up the event loop (socket error %d)\n", WSAGetLastError());
    std::abort();
}

}  // namespace

CEventWait::CEventWait() {
    StartWinsock();
    SOCKET wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (wake == INVALID_SOCKET) CannotStart();
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof self;
    u_long nonBlocking = 1;
    if (bind(wake, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        getsockname(wake, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        connect(wake, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ioctlsocket(wake, FIONBIO, &nonBlocking) != 0)
        CannotStart();
    SetHandleInformation(reinterpret_cast<HANDLE>(wake), HANDLE_FLAG_INHERIT, 0);
    m_wake = static_cast<std::intptr_t>(wake);
    m_wait = reinterpret_cast<std::intptr_t>(new WatchTable);
}

CEventWait::~CEventWait() {
    closesocket(static_cast<SOCKET>(m_wake));
    delete &Table(m_wait);
}

bool CEventWait::Add(std::intptr_t handle, uint32_t events, uint64_t key) {
    WatchTable& t = Table(m_wait);
    const SOCKET s = static_cast<SOCKET>(handle);
    if (s == INVALID_SOCKET || t.watches.count(s)) return false;
    t.watches[s] = {events, key};
    t.changed = true;
    return true;
}

bool CEventWait::Modify(std::intptr_t handle, uint32_t events, uint64_t key) {
    WatchTable& t = Table(m_wait);
    auto it = t.watches.find(static_cast<SOCKET>(handle));
    if (it == t.watches.end()) return false;
    it->second = {events, key};
    t.changed = true;
    return true;
}

void CEventWait::Remove(std::intptr_t handle) {
    WatchTable& t = Table(m_wait);
    if (t.watches.erase(static_cast<SOCKET>(handle))) t.changed = true;
}

int CEventWait::Wait(Ready* ready, int max, int waitMs) {
    WatchTable& t = Table(m_wait);
    if (t.changed) {
        t.polled.clear();
        t.keys.clear();
        t.polled.push_back(WSAPOLLFD{static_cast<SOCKET>(m_wake), POLLRDNORM, 0});
        for (const auto& [s, entry] : t.watches) {
            t.polled.push_back(WSAPOLLFD{s, ToPoll(entry.events), 0});
            t.keys.push_back(entry.key);
        }
        t.changed = false;
    }
    for (WSAPOLLFD& p : t.polled) p.revents = 0;
    const int n = WSAPoll(t.polled.data(), static_cast<ULONG>(t.polled.size()), waitMs < 0 ? -1 : waitMs);
    if (n <= 0) return 0;
    if (t.polled[0].revents) {
        char drain[64];
        while (recv(static_cast<SOCKET>(m_wake), drain, sizeof drain, 0) > 0) {
        }
    }
    int count = 0;
    const size_t watched = t.polled.size() - 1;
    for (size_t i = 0; i < watched && count < max; ++i) {
        const size_t at = 1 + (t.rotate + i) % watched;
        const SHORT revents = t.polled[at].revents;
        if (!revents) continue;
        const auto watch = t.watches.find(t.polled[at].fd);
        if (watch == t.watches.end()) continue;
        const uint32_t events = FromPoll(revents, watch->second.events);
        if (events) ready[count++] = Ready{t.keys[at - 1], events};
    }
    if (watched) t.rotate = (t.rotate + 1) % watched;
    return count;
}

void CEventWait::Wake() {
    const char one = 1;
    // A full buffer still leaves the socket readable, which is all a wake-up needs.
    send(static_cast<SOCKET>(m_wake), &one, 1, 0);
}

int CEventWait::PollFd() const {
    return -1;
}

}  // namespace wf
