#include "Connection.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace binder_impl {
namespace {

// The bytes of the frames a thread sends and receives, kept per thread: a thread uses one
// connection at a time. The received body is kept whatever its size (a frame is at most
// kMaxFrameBody, which bounds it), and a received frame's data point into it until the thread
// receives again. Freeing a large one after each frame would give the memory back to the
// system and fault it in again on the next, or not, depending on what the process had freed
// before (the allocator's thresholds move then): a call's cost would depend on its history.
// Per thread rather than per connection, so that the memory kept grows with the threads that
// carry large calls, not the connections. A sent frame's data go out from the sender's parcel;
// only the words around them are built here.
//
// Reached through a trivially destructible pointer: static destructors release binders, which
// sends, after the main thread's thread_local objects are gone. The main thread's buffers are
// never freed; another thread's are freed when it exits.
struct FrameBuffers {
    std::vector<uint8_t> head;
    std::vector<uint8_t> tail;
    std::vector<uint8_t> body;
};

thread_local FrameBuffers* tFrameBuffers = nullptr;

void freeFrameBuffers(void* buffers) {
    delete static_cast<FrameBuffers*>(buffers);
    // A later destructor that sends again makes new ones, freed on the next round.
    tFrameBuffers = nullptr;
}

struct FrameBufferKey {
    pthread_key_t key;
    bool valid;
};

const FrameBufferKey& frameBufferKey() {
    static const FrameBufferKey key = [] {
        FrameBufferKey k{};
        k.valid = pthread_key_create(&k.key, freeFrameBuffers) == 0;
        return k;
    }();
    return key;
}

FrameBuffers& frameBuffers() {
    if (tFrameBuffers == nullptr) {
        tFrameBuffers = new FrameBuffers;
        const FrameBufferKey& key = frameBufferKey();
        if (key.valid)
            pthread_setspecific(key.key, tFrameBuffers);
    }
    return *tFrameBuffers;
}

void closeAll(std::vector<int>* fds) {
    for (int fd : *fds)
        ::close(fd);
    fds->clear();
}

// Reads exactly `size` bytes; false at end of file or on an error. Descriptors that come with
// the first bytes are collected.
bool readFully(int fd, uint8_t* bytes, size_t size, std::vector<int>* fds, bool* badControl,
               size_t* got) {
    *got = 0;
    while (*got < size) {
        iovec io{bytes + *got, size - *got};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                fds->push_back(received);
            }
        }
        if ((message.msg_flags & MSG_CTRUNC) != 0)
            *badControl = true;
        *got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Connection::Connection(int fd) : mFd(fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        mPeer.uid = credentials.uid;
        mPeer.pid = credentials.pid;
    }
}

Connection::~Connection() {
    ::close(mFd);
}

bool Connection::send(const Frame& frame, const std::vector<int>& fds) {
    if (fds.size() > kMaxFrameFds)
        return false;
    FrameBuffers& buffers = frameBuffers();
    size_t padding = 0;
    encodeFrameAround(frame, &buffers.head, &padding, &buffers.tail);
    static const uint8_t kZeros[4] = {};
    iovec parts[4] = {
        {buffers.head.data(), buffers.head.size()},
        {const_cast<uint8_t*>(frame.data), frame.dataSize},
        {const_cast<uint8_t*>(kZeros), padding},
        {buffers.tail.data(), buffers.tail.size()},
    };
    size_t next = 0;  // the first part not yet sent in full
    bool first = true;
    while (next < 4) {
        if (parts[next].iov_len == 0) {
            ++next;
            continue;
        }
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)];
        msghdr message{};
        message.msg_iov = parts + next;
        message.msg_iovlen = 4 - next;
        if (first && !fds.empty()) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        const ssize_t n = ::sendmsg(mFd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        first = false;
        auto sent = static_cast<size_t>(n);
        while (sent > 0) {
            const size_t step = std::min(sent, parts[next].iov_len);
            parts[next].iov_base = static_cast<uint8_t*>(parts[next].iov_base) + step;
            parts[next].iov_len -= step;
            sent -= step;
            if (parts[next].iov_len == 0)
                ++next;
        }
    }
    return true;
}

Connection::Received Connection::receive(Frame* frame, std::vector<int>* fds, FrameError* error) {
    *error = FrameError::None;
    fds->clear();
    bool badControl = false;
    uint8_t head[kFrameHeaderSize];
    size_t got = 0;
    if (!readFully(mFd, head, sizeof head, fds, &badControl, &got)) {
        closeAll(fds);
        if (got == 0)
            return Received::Closed;
        *error = FrameError::Truncated;
        return Received::Bad;
    }
    FrameHeader header;
    *error = checkHeader(head, &header);
    std::vector<uint8_t>& buffer = frameBuffers().body;
    if (*error == FrameError::None) {
        buffer.resize(header.bodySize);
        if (!readFully(mFd, buffer.data(), buffer.size(), fds, &badControl, &got))
            *error = FrameError::Truncated;
    }
    if (*error == FrameError::None)
        *error = decodeBody(header, buffer.data(), buffer.size(), frame);
    if (*error == FrameError::None && (badControl || fds->size() != descriptorCount(*frame)))
        *error = FrameError::BadLength;
    if (*error != FrameError::None) {
        closeAll(fds);
        return Received::Bad;
    }
    return Received::Frame;
}

void Connection::shutdown() {
    ::shutdown(mFd, SHUT_RDWR);
}

}  // namespace binder_impl
