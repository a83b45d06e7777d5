#include "Connection.h"

#include "Parcel.h"

#include <android/binder_parcel.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace binder_impl {
namespace {

// The bytes of the frames a thread sends and receives, kept per thread: a thread uses one
// connection at a time. A received frame's data go into the caller's parcel, or, when it names
// none, into `data` here, kept whatever its size (a frame is at most kMaxFrameBody, which
// bounds it) and pointed into until the thread receives again. Freeing a large one after each
// frame would give the memory back to the system and fault it in again on the next, or not,
// depending on what the process had freed before (the allocator's thresholds move then): a
// call's cost would depend on its history. Per thread rather than per connection, so that the
// memory kept grows with the threads that carry large calls, not the connections. A sent
// frame's data go out from the sender's parcel; only the words around them are built here.
//
// Reached through a trivially destructible pointer: static destructors release binders, which
// sends, after the main thread's thread_local objects are gone. The main thread's buffers are
// never freed; another thread's are freed when it exits.
struct FrameBuffers {
    std::vector<uint8_t> head;
    std::vector<uint8_t> tail;
    // A received frame's tail, and its data when the caller names no place for them.
    std::vector<uint8_t> receivedTail;
    ParcelBuffer data;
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

// Moves `*parts` past `bytes` already sent or received, and past any part left empty.
void skipPast(iovec** parts, int* count, size_t bytes) {
    while (*count > 0 && bytes >= (*parts)->iov_len) {
        bytes -= (*parts)->iov_len;
        ++*parts;
        --*count;
    }
    if (*count > 0) {
        (*parts)->iov_base = static_cast<uint8_t*>((*parts)->iov_base) + bytes;
        (*parts)->iov_len -= bytes;
    }
}

// One recvmsg into `parts`, collecting the descriptors that come with the bytes.
ssize_t receiveOnce(int fd, iovec* parts, int count, int flags, std::vector<int>* fds,
                    bool* badControl) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)];
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | flags);
    if (n < 0)
        return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t received = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < received; ++i) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            fds->push_back(descriptor);
        }
    }
    if ((message.msg_flags & MSG_CTRUNC) != 0)
        *badControl = true;
    return n;
}

// A frame its sender writes in one go reaches the socket in pieces of about 32 KiB, and the
// kernel wakes the reader for each; kernel binder hands a transaction over whole and wakes its
// reader once. So a reader that has just taken a large piece of a frame looks again for the
// next without sleeping, for up to kNextPieceWait. Small pieces (a peer that trickles) get no
// such wait, and a pool thread spends at most kPieceWaitBudget so in one go.
constexpr size_t kLargePiece = 4096;
constexpr auto kNextPieceWait = std::chrono::microseconds(50);
constexpr auto kPieceWaitBudget = std::chrono::milliseconds(1);

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// Looks for the next piece without sleeping: true once bytes are there, false when none came
// within kNextPieceWait or by `budgetEnd`.
bool nextPieceSoon(int fd, std::chrono::steady_clock::time_point budgetEnd) {
    const auto until = std::min(std::chrono::steady_clock::now() + kNextPieceWait, budgetEnd);
    uint8_t byte = 0;
    for (;;) {
        // Bytes, the end or an error: the read that follows tells which.
        if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 ||
            (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        cpuRelax();
    }
}

// Reads into `parts` until at least `least` bytes have come, never more than the parts hold;
// false at end of file or on an error. Descriptors that come with the bytes are collected.
bool readInto(int fd, iovec* parts, int count, size_t least, std::vector<int>* fds,
              bool* badControl, size_t* got) {
    *got = 0;
    ssize_t piece = 0;
    while (*got < least) {
        if (static_cast<size_t>(piece) >= kLargePiece)
            nextPieceSoon(fd, std::chrono::steady_clock::time_point::max());
        const ssize_t n = receiveOnce(fd, parts, count, 0, fds, badControl);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        piece = n;
        *got += static_cast<size_t>(n);
        skipPast(&parts, &count, static_cast<size_t>(n));
    }
    return true;
}

enum class Step { Done, Again, End };

// Reads into `parts` what has come, never more than they hold and never sleeping: Done when
// they are full, Again when the socket has nothing more now, End at end of file or an error.
Step readReady(int fd, iovec* parts, int count, std::vector<int>* fds, bool* badControl,
               size_t* got) {
    *got = 0;
    skipPast(&parts, &count, 0);
    ssize_t piece = 0;
    std::chrono::steady_clock::time_point budgetEnd{};
    while (count > 0) {
        const ssize_t n = receiveOnce(fd, parts, count, MSG_DONTWAIT, fds, badControl);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (static_cast<size_t>(piece) < kLargePiece)
                return Step::Again;
            if (budgetEnd == std::chrono::steady_clock::time_point{})
                budgetEnd = std::chrono::steady_clock::now() + kPieceWaitBudget;
            piece = 0;
            if (!nextPieceSoon(fd, budgetEnd))
                return Step::Again;
            continue;
        }
        if (n <= 0)
            return Step::End;
        piece = n;
        *got += static_cast<size_t>(n);
        skipPast(&parts, &count, static_cast<size_t>(n));
    }
    return Step::Done;
}

bool carriesParcel(const FrameHeader& header) {
    return header.type == static_cast<uint32_t>(FrameType::Transact) ||
           header.type == static_cast<uint32_t>(FrameType::Reply);
}

}  // namespace

// A frame read in as many pieces as the peer sends it in.
struct Connection::Partial {
    uint8_t start[kFrameHeaderSize + kFramePreambleSize] = {};
    size_t startGot = 0;
    bool headerChecked = false;
    // Set once the preamble says how the rest divides.
    bool sized = false;
    FrameHeader header;
    size_t objectCount = 0;
    Frame frame;
    AParcel* parcel = nullptr;
    std::vector<uint8_t> tail;
    size_t restGot = 0;
    std::vector<int> fds;
    bool badControl = false;
    std::chrono::steady_clock::time_point begun;
    std::chrono::steady_clock::time_point lastBytes;

    ~Partial() { clear(); }
    bool begunYet() const { return startGot > 0; }
    // Ready for the next frame; the tail's room is kept.
    void clear() {
        AParcel_delete(parcel);
        parcel = nullptr;
        closeAll(&fds);
        startGot = 0;
        headerChecked = false;
        sized = false;
        restGot = 0;
        badControl = false;
    }
};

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
    iovec* next = parts;  // the first part not yet sent in full
    int left = 4;
    skipPast(&next, &left, 0);
    bool first = true;
    while (left > 0) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)];
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<size_t>(left);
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
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            mStalled.store(true, std::memory_order_relaxed);
        if (n <= 0)
            return false;
        first = false;
        skipPast(&next, &left, static_cast<size_t>(n));
    }
    return true;
}

Connection::Received Connection::receive(Frame* frame, std::vector<int>* fds, FrameError* error,
                                         ParcelBuffer* data) {
    *error = FrameError::None;
    fds->clear();
    bool badControl = false;
    // The header and the preamble come in one read: a valid body is never shorter than the
    // preamble, and a header that is not valid is judged before more is asked for.
    uint8_t start[kFrameHeaderSize + kFramePreambleSize];
    iovec startPart{start, sizeof start};
    size_t got = 0;
    if (!readInto(mFd, &startPart, 1, kFrameHeaderSize, fds, &badControl, &got)) {
        closeAll(fds);
        if (got == 0)
            return Received::Closed;
        *error = FrameError::Truncated;
        return Received::Bad;
    }
    FrameHeader header;
    size_t objectCount = 0;
    *error = checkHeader(start, &header);
    if (*error == FrameError::None && got < sizeof start &&
        !readInto(mFd, &startPart, 1, sizeof start - got, fds, &badControl, &got))
        *error = FrameError::Truncated;
    if (*error == FrameError::None)
        *error = decodePreamble(header, start + kFrameHeaderSize, frame, &objectCount);
    // The parcel's data go straight where the caller wants them; the tail is small.
    FrameBuffers& buffers = frameBuffers();
    if (*error == FrameError::None) {
        ParcelBuffer& into = data != nullptr ? *data : buffers.data;
        std::vector<uint8_t>& tail = buffers.receivedTail;
        tail.resize(frameTailSize(header, *frame));
        if (!into.reset(frame->dataSize)) {
            *error = FrameError::Oversized;
        } else {
            iovec parts[2] = {{into.data(), frame->dataSize}, {tail.data(), tail.size()}};
            const size_t rest = frame->dataSize + tail.size();
            if (rest > 0 && !readInto(mFd, parts, 2, rest, fds, &badControl, &got))
                *error = FrameError::Truncated;
        }
        if (*error == FrameError::None) {
            frame->data = into.data();
            *error = decodeTail(tail.data(), tail.size(), objectCount, frame);
        }
    }
    if (*error == FrameError::None && (badControl || fds->size() != descriptorCount(*frame)))
        *error = FrameError::BadLength;
    if (*error != FrameError::None) {
        closeAll(fds);
        return Received::Bad;
    }
    return Received::Frame;
}

Connection::Received Connection::receiveReady(Frame* frame, std::vector<int>* fds,
                                              FrameError* error, AParcel** parcel) {
    *error = FrameError::None;
    *parcel = nullptr;
    fds->clear();
    try {
        if (mPartial == nullptr)
            mPartial = std::make_unique<Partial>();
        return readSome(frame, fds, error, parcel);
    } catch (...) {
        // Out of memory for the frame's words: it cannot be read, so the connection closes.
        if (mPartial != nullptr)
            mPartial->clear();
        *error = FrameError::Oversized;
        return Received::Bad;
    }
}

Connection::Received Connection::readSome(Frame* frame, std::vector<int>* fds, FrameError* error,
                                          AParcel** parcel) {
    Partial& p = *mPartial;
    const auto fail = [&](FrameError why) {
        p.clear();
        *error = why;
        return Received::Bad;
    };
    if (!p.sized) {
        iovec part{p.start + p.startGot, sizeof p.start - p.startGot};
        size_t got = 0;
        const Step step = readReady(mFd, &part, 1, &p.fds, &p.badControl, &got);
        if (got > 0) {
            p.lastBytes = std::chrono::steady_clock::now();
            if (!p.begunYet())
                p.begun = p.lastBytes;
        }
        p.startGot += got;
        // A header that cannot start a frame is judged before more is read.
        if (!p.headerChecked && p.startGot >= kFrameHeaderSize) {
            const FrameError headerError = checkHeader(p.start, &p.header);
            if (headerError != FrameError::None)
                return fail(headerError);
            p.headerChecked = true;
        }
        if (step == Step::End) {
            if (!p.begunYet()) {
                p.clear();
                return Received::Closed;
            }
            return fail(FrameError::Truncated);
        }
        if (step == Step::Again)
            return Received::Partial;
        const FrameError preambleError =
            decodePreamble(p.header, p.start + kFrameHeaderSize, &p.frame, &p.objectCount);
        if (preambleError != FrameError::None)
            return fail(preambleError);
        if (carriesParcel(p.header)) {
            p.parcel = AParcel_create();
            if (p.parcel == nullptr || !p.parcel->data.reset(p.frame.dataSize))
                return fail(FrameError::Oversized);
        }
        p.tail.resize(frameTailSize(p.header, p.frame));
        p.sized = true;
    }
    const size_t dataSize = p.frame.dataSize;
    if (p.restGot < dataSize + p.tail.size()) {
        iovec parts[2] = {{p.parcel != nullptr ? p.parcel->data.data() : nullptr, dataSize},
                          {p.tail.data(), p.tail.size()}};
        iovec* next = parts;
        int count = 2;
        skipPast(&next, &count, p.restGot);
        size_t got = 0;
        const Step step = readReady(mFd, next, count, &p.fds, &p.badControl, &got);
        p.restGot += got;
        if (got > 0)
            p.lastBytes = std::chrono::steady_clock::now();
        if (step == Step::End)
            return fail(FrameError::Truncated);
        if (step == Step::Again)
            return Received::Partial;
    }
    p.frame.data = p.parcel != nullptr ? p.parcel->data.data() : nullptr;
    FrameError tailError = decodeTail(p.tail.data(), p.tail.size(), p.objectCount, &p.frame);
    if (tailError == FrameError::None && (p.badControl || p.fds.size() != descriptorCount(p.frame)))
        tailError = FrameError::BadLength;
    if (tailError != FrameError::None)
        return fail(tailError);
    *frame = std::move(p.frame);
    p.frame = Frame();
    fds->swap(p.fds);
    *parcel = p.parcel;
    p.parcel = nullptr;
    p.clear();
    return Received::Frame;
}

bool Connection::partialSince(std::chrono::steady_clock::time_point* begun,
                              std::chrono::steady_clock::time_point* lastBytes) const {
    if (mPartial == nullptr || !mPartial->begunYet())
        return false;
    *begun = mPartial->begun;
    *lastBytes = mPartial->lastBytes;
    return true;
}

void Connection::setSendDeadline(int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void Connection::shutdown() {
    ::shutdown(mFd, SHUT_RDWR);
}

}  // namespace binder_impl
