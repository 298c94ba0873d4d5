/*
 * Waits for I/O on many descriptors with one epoll instance, and lets Wake interrupt that wait
 * through an eventfd registered in the same instance. Add and Modify attach a caller's key to a
 * descriptor, and Wait hands back that key with the events translated from epoll's bits. The wake
 * event is consumed inside Wait and not reported as a ready entry.
 */
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/event_loop.h"
#include "platform/event_wait.h"

namespace wf {
namespace {

constexpr int kEpollBatch = 64;
constexpr uint64_t kWakeKey = UINT64_MAX;  // the eventfd's epoll data; watch keys are counted up

uint32_t ToEpoll(uint32_t events) {
    uint32_t mask = 0;
    if (events & kIoRead) mask |= EPOLLIN;
    if (events & kIoWrite) mask |= EPOLLOUT;
    // Errors and full hangups need no bit here: epoll reports EPOLLERR and EPOLLHUP whether asked
    // for or not, and FromEpoll passes them on.
    if (events & kIoHangup) mask |= EPOLLRDHUP;
    return mask;
}

uint32_t FromEpoll(uint32_t mask) {
    uint32_t events = 0;
    if (mask & EPOLLIN) events |= kIoRead;
    if (mask & EPOLLOUT) events |= kIoWrite;
    if (mask & EPOLLERR) events |= kIoError;
    if (mask & (EPOLLHUP | EPOLLRDHUP)) events |= kIoHangup;
    return events;
}

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

CEventWait::CEventWait() {
    m_wait = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (m_wait < 0 || m_wake < 0 || epoll_ctl(Fd(m_wait), EPOLL_CTL_ADD, Fd(m_wake), &ev) != 0) {
        std::fprintf(stderr, "wayfetchtote: cannot set up the event loop: %s\n", std::strerror(errno));
        std::abort();
    }
}

CEventWait::~CEventWait() {
    close(Fd(m_wake));
    close(Fd(m_wait));
}

bool CEventWait::Add(std::intptr_t handle, uint32_t events, uint64_t key) {
    epoll_event ev{};
    ev.events = ToEpoll(events);
    ev.data.u64 = key;
    return epoll_ctl(Fd(m_wait), EPOLL_CTL_ADD, Fd(handle), &ev) == 0;
}

bool CEventWait::Modify(std::intptr_t handle, uint32_t events, uint64_t key) {
    epoll_event ev{};
    ev.events = ToEpoll(events);
    ev.data.u64 = key;
    return epoll_ctl(Fd(m_wait), EPOLL_CTL_MOD, Fd(handle), &ev) == 0;
}

void CEventWait::Remove(std::intptr_t handle) {
    // Fails harmlessly when the fd was closed already: the kernel then dropped it by itself.
    epoll_ctl(Fd(m_wait), EPOLL_CTL_DEL, Fd(handle), nullptr);
}

int CEventWait::Wait(Ready* ready, int max, int waitMs) {
    epoll_event events[kEpollBatch];
    // Watches are level-triggered, so whatever does not fit into this batch is still ready at the
    // next call.
    int n = epoll_wait(Fd(m_wait), events, max < kEpollBatch ? max : kEpollBatch, waitMs);
    int count = 0;
    // On failure, an interrupting signal included, n is -1: the loop is skipped and the caller
    // gets 0, just as after a timeout.
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kWakeKey) {
            uint64_t wakes;
            if (read(Fd(m_wake), &wakes, sizeof wakes) < 0) {
                // Already drained by a nested pass.
            }
            // A wake takes no slot in ready: three events with one wake among them return 2, and a
            // wake alone returns 0.
            continue;
        }
        ready[count++] = Ready{events[i].data.u64, FromEpoll(events[i].events)};
    }
    return count;
}

void CEventWait::Wake() {
    uint64_t one = 1;
    // A full counter (never in practice) still leaves the fd readable, which is all we need.
    if (write(Fd(m_wake), &one, sizeof one) < 0) {
    }
}

// An epoll descriptor can itself be polled: it turns readable once something registered in it is
// ready, so another loop can watch this one.
int CEventWait::PollFd() const {
    return Fd(m_wait);
}

}  // namespace wf
