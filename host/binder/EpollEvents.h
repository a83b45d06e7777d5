// The two epoll steps the pool and the listener both take: watching a descriptor under an id,
// and ringing an eventfd that such a watch waits on.
#pragma once

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace binder_impl {

inline bool epollControl(int epoll, int op, int fd, uint32_t events, uint64_t id) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    return ::epoll_ctl(epoll, op, fd, &event) == 0;
}

inline void ringEventFd(int eventFd) {
    const uint64_t one = 1;
    while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace binder_impl
