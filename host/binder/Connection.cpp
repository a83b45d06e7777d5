#include "Connection.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace binder_impl {
namespace {

// The bytes of the frame being sent or received, one buffer per thread: a thread uses one
// connection at a time, and neither send nor receive calls out while it holds the buffer. It is
// kept whatever its size (a frame is at most kMaxFrameBody, which bounds it). Freeing a large
// one after each frame would give the memory back to the system and fault it in again on the
// next, or not, depending on what the process had freed before (the allocator's thresholds
// move then): a call's cost would depend on its history. Per thread rather than per connection,
// so that the memory kept grows with the threads that carry large calls, not the connections.
//
// Reached through a trivially destructible pointer: static destructors release binders, which
// sends, after the main thread's thread_local objects are gone. The main thread's buffer is
// never freed; another thread's is freed when it exits.
thread_local std::vector<uint8_t>* tFrameBuffer = nullptr;

void freeFrameBuffer(void* buffer) {
    delete static_cast<std::vector<uint8_t>*>(buffer);
    // A later destructor that sends again makes a new one, freed on the next round.
    tFrameBuffer = nullptr;
}

struct FrameBufferKey {
    pthread_key_t key;
    bool valid;
};

const FrameBufferKey& frameBufferKey() {
    static const FrameBufferKey key = [] {
        FrameBufferKey k{};
        k.valid = pthread_key_create(&k.key, freeFrameBuffer) == 0;
        return k;
    }();
    return key;
}

std::vector<uint8_t>& frameBuffer() {
    if (tFrameBuffer == nullptr) {
        tFrameBuffer = new std::vector<uint8_t>;
        const FrameBufferKey& key = frameBufferKey();
        if (key.valid)
            pthread_setspecific(key.key, tFrameBuffer);
    }
    return *tFrameBuffer;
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
    std::vector<uint8_t>& buffer = frameBuffer();
    encodeFrame(frame, &buffer);
    size_t sent = 0;
    bool first = true;
    while (sent < buffer.size()) {
        iovec io{buffer.data() + sent, buffer.size() - sent};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        if (first && !fds.empty()) {
            if (fds.size() > kMaxFrameFds)
                return false;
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
        sent += static_cast<size_t>(n);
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
    std::vector<uint8_t>& buffer = frameBuffer();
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
