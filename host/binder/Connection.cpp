#include "Connection.h"

#include "Parcel.h"

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/log.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// The four parts a frame goes out in: its header, the caller's bytes unmoved, the padding and
// its tail, the two encoded into this thread's buffers.
void framePartsOf(const Frame& frame, iovec (&parts)[4]) {
    FrameBuffers& buffers = frameBuffers();
    size_t padding = 0;
    encodeFrameAround(frame, &buffers.head, &padding, &buffers.tail);
    static const uint8_t kZeros[4] = {};
    parts[0] = {buffers.head.data(), buffers.head.size()};
    parts[1] = {const_cast<uint8_t*>(frame.data), frame.dataSize};
    parts[2] = {const_cast<uint8_t*>(kZeros), padding};
    parts[3] = {buffers.tail.data(), buffers.tail.size()};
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
// next without sleeping, for up to kNextPieceWait. What it may spend so is earned by the bytes
// that came (kSpinPerByte), so that a peer that paces its pieces just past the wait makes the
// reader spend no more per byte than one that sends them back to back. Small pieces (a peer
// that trickles) get no such wait, and a pool thread spends at most kPieceWaitBudget so in one go.
constexpr size_t kLargePiece = 4096;
constexpr auto kNextPieceWait = std::chrono::microseconds(50);
constexpr auto kPieceWaitBudget = std::chrono::milliseconds(1);
constexpr auto kSpinPerByte = std::chrono::nanoseconds(1);

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

class SpinCredit {
  public:
    void earn(size_t bytes) {
        mLeft = std::min<std::chrono::nanoseconds>(mLeft + kSpinPerByte * bytes, kPieceWaitBudget);
    }
    // Looks for the next piece without sleeping while the credit lasts: true once bytes (or
    // the end, or an error) are there.
    bool nextPieceSoon(int fd) {
        if (mLeft <= std::chrono::nanoseconds::zero())
            return false;
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + std::min<std::chrono::nanoseconds>(kNextPieceWait, mLeft);
        uint8_t byte = 0;
        bool came = false;
        for (;;) {
            if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 ||
                (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                came = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= until)
                break;
            cpuRelax();
        }
        mLeft -= std::chrono::steady_clock::now() - start;
        return came;
    }

  private:
    std::chrono::nanoseconds mLeft{0};
};

// Bytes waiting in the socket now.
size_t bytesWaiting(int fd) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0)
        return 0;
    return static_cast<size_t>(waiting);
}

// Reads into `parts` until at least `least` bytes have come, never more than the parts hold;
// false at end of file or on an error. Descriptors that come with the bytes are collected.
bool readInto(int fd, iovec* parts, int count, size_t least, std::vector<int>* fds,
              bool* badControl, size_t* got) {
    *got = 0;
    ssize_t piece = 0;
    SpinCredit credit;
    while (*got < least) {
        if (static_cast<size_t>(piece) >= kLargePiece)
            credit.nextPieceSoon(fd);
        const ssize_t n = receiveOnce(fd, parts, count, 0, fds, badControl);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        piece = n;
        credit.earn(static_cast<size_t>(n));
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
    while (count > 0) {
        const ssize_t n = receiveOnce(fd, parts, count, MSG_DONTWAIT, fds, badControl);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Step::Again;
        if (n <= 0)
            return Step::End;
        *got += static_cast<size_t>(n);
        skipPast(&parts, &count, static_cast<size_t>(n));
    }
    return Step::Done;
}

// What the frames that have begun but not ended hold, over every connection of the process:
// memory follows the bytes that came, and all of it together stays under this.
constexpr size_t kUnfinishedFramesRoom = 64 * 1024 * 1024;
// A frame's storage grows at least this much at a time, and its tail's room is kept up to this.
constexpr size_t kFirstRoom = 4096;

// A wake that brings less than kGatherBytes of an unfinished frame doubles the pause before the
// next read, from kFirstPause up to kLongestPause; one that brings more halves it.
constexpr size_t kGatherBytes = 64 * 1024;
constexpr auto kFirstPause = std::chrono::microseconds(200);
constexpr auto kLongestPause = std::chrono::milliseconds(200);

struct UnfinishedFrames {
    std::atomic<size_t> held{0};
    // Set once the line that the room is full is said, until half of it is free again.
    std::atomic<bool> fullSaid{false};
};

UnfinishedFrames& unfinishedFrames() {
    static UnfinishedFrames* const frames = new UnfinishedFrames;
    return *frames;
}

bool takeRoom(size_t bytes) {
    UnfinishedFrames& u = unfinishedFrames();
    size_t held = u.held.load(std::memory_order_relaxed);
    do {
        if (held + bytes > kUnfinishedFramesRoom) {
            if (!u.fullSaid.exchange(true))
                __android_log_print(ANDROID_LOG_ERROR, "binder",
                                    "unfinished frames hold %zu bytes, all they may: a frame "
                                    "or unsent reply that needs more closes its connection",
                                    kUnfinishedFramesRoom);
            return false;
        }
    } while (!u.held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void giveRoom(size_t bytes) {
    if (bytes == 0)
        return;
    UnfinishedFrames& u = unfinishedFrames();
    if (u.held.fetch_sub(bytes, std::memory_order_relaxed) - bytes < kUnfinishedFramesRoom / 2)
        u.fullSaid.store(false, std::memory_order_relaxed);
}

// The room a frame's storage grows to for `need` bytes of `most`: doubling, so that copying
// stays linear, and never past what the frame can hold.
size_t grownRoom(size_t have, size_t need, size_t most) {
    if (need <= have)
        return have;
    return std::min(most, std::max({need, have * 2, kFirstRoom}));
}

bool carriesParcel(const FrameHeader& header) {
    return header.type == static_cast<uint32_t>(FrameType::Transact) ||
           header.type == static_cast<uint32_t>(FrameType::Reply);
}

}  // namespace

// A frame read in as many pieces as the peer sends it in. Its storage grows with the bytes that
// came, counted against what all unfinished frames may hold.
struct Connection::Partial {
    uint8_t start[kFrameHeaderSize + kFramePreambleSize] = {};
    size_t startGot = 0;
    bool headerChecked = false;
    // Set once the preamble says how the rest divides.
    bool sized = false;
    FrameHeader header;
    size_t objectCount = 0;
    Frame frame;
    ndk::ScopedAParcel parcel;
    std::vector<uint8_t> tail;
    size_t tailSize = 0;
    size_t restGot = 0;
    // Taken from the room of unfinished frames for this one.
    size_t room = 0;
    std::vector<int> fds;
    bool badControl = false;
    SpinCredit credit;
    // Bytes read in this go, and the pause before the next: kept from frame to frame.
    size_t goBytes = 0;
    std::chrono::microseconds pause{0};
    std::chrono::steady_clock::time_point begun;
    std::chrono::steady_clock::time_point lastBytes;

    ~Partial() { clear(); }
    bool begunYet() const { return startGot > 0; }
    // Storage for the first `end` bytes of the rest: NoRoom when unfinished frames hold all they
    // may, Oversized when out of memory.
    FrameError makeRoom(size_t end) {
        const size_t dataSize = frame.dataSize;
        const size_t dataEnd = std::min(end, dataSize);
        const size_t tailEnd = end > dataSize ? end - dataSize : 0;
        const size_t dataHave = parcel.get() != nullptr ? parcel.get()->data.capacity() : 0;
        const size_t dataRoom = grownRoom(dataHave, dataEnd, dataSize);
        const size_t tailRoom = grownRoom(tail.capacity(), tailEnd, tailSize);
        const size_t more = (dataRoom - dataHave) + (tailRoom - tail.capacity());
        if (more > 0 && !takeRoom(more))
            return FrameError::NoRoom;
        room += more;
        if (parcel.get() != nullptr &&
            (!parcel.get()->data.reserveExactly(dataRoom) || !parcel.get()->data.resize(dataEnd)))
            return FrameError::NoRoom;
        if (tailEnd > tail.size()) {
            tail.reserve(tailRoom);
            tail.resize(tailEnd);
        }
        return FrameError::None;
    }
    // Ready for the next frame; a small tail's room is kept.
    void clear() {
        parcel.set(nullptr);
        closeAll(&fds);
        giveRoom(room);
        room = 0;
        if (tail.capacity() > kFirstRoom)
            std::vector<uint8_t>().swap(tail);
        tail.clear();
        startGot = 0;
        headerChecked = false;
        sized = false;
        tailSize = 0;
        restGot = 0;
        badControl = false;
        credit = SpinCredit();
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
    giveRoom(mUnsentRoom);
    ::close(mFd);
}

bool Connection::sendOrKeep(const Frame& frame, const std::vector<int>& fds) {
    if (!fds.empty() || !mUnsent.empty())
        return send(frame, fds);
    iovec parts[4];
    framePartsOf(frame, parts);
    iovec* next = parts;
    int left = 4;
    skipPast(&next, &left, 0);
    while (left > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<size_t>(left);
        const ssize_t n = ::sendmsg(mFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
            return false;
        skipPast(&next, &left, static_cast<size_t>(n));
    }
    if (left == 0)
        return true;
    size_t rest = 0;
    for (int i = 0; i < left; ++i)
        rest += next[i].iov_len;
    if (!takeRoom(rest)) {
        mStalled.store(true, std::memory_order_relaxed);
        return false;
    }
    mUnsentRoom = rest;
    try {
        mUnsent.reserve(rest);
        for (int i = 0; i < left; ++i) {
            const auto* from = static_cast<const uint8_t*>(next[i].iov_base);
            mUnsent.insert(mUnsent.end(), from, from + next[i].iov_len);
        }
    } catch (...) {
        // Out of memory for the rest: the frame is cut, so the connection must close.
        std::vector<uint8_t>().swap(mUnsent);
        giveRoom(mUnsentRoom);
        mUnsentRoom = 0;
        return false;
    }
    mUnsentAt = 0;
    mUnsentDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(mSendDeadlineSeconds);
    return true;
}

Connection::Flushed Connection::sendUnsent() {
    while (mUnsentAt < mUnsent.size()) {
        const ssize_t n = ::send(mFd, mUnsent.data() + mUnsentAt, mUnsent.size() - mUnsentAt,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Flushed::Some;
        if (n <= 0)
            return Flushed::Broken;
        mUnsentAt += static_cast<size_t>(n);
    }
    std::vector<uint8_t>().swap(mUnsent);
    mUnsentAt = 0;
    giveRoom(mUnsentRoom);
    mUnsentRoom = 0;
    return Flushed::All;
}

bool Connection::send(const Frame& frame, const std::vector<int>& fds) {
    if (fds.size() > kMaxFrameFds)
        return false;
    iovec parts[4];
    framePartsOf(frame, parts);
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
        Partial& p = *mPartial;
        p.goBytes = 0;
        const Received received = readSome(frame, fds, error, parcel);
        if (received == Received::Frame)
            mCarried = true;
        if (received == Received::Partial && p.begunYet()) {
            if (p.goBytes >= kGatherBytes)
                p.pause /= 2;
            else
                p.pause = p.pause < kFirstPause
                              ? kFirstPause
                              : std::min<std::chrono::microseconds>(p.pause * 2, kLongestPause);
        }
        return received;
    } catch (...) {
        // Out of memory for the frame: it cannot be read, so the connection closes.
        if (mPartial != nullptr)
            mPartial->clear();
        *error = FrameError::NoRoom;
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
        p.goBytes += got;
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
            p.parcel.set(AParcel_create());
            if (p.parcel.get() == nullptr)
                return fail(FrameError::Oversized);
        }
        p.tailSize = frameTailSize(p.header, p.frame);
        p.sized = true;
    }
    const size_t dataSize = p.frame.dataSize;
    const size_t rest = dataSize + p.tailSize;
    bool largePiece = false;
    while (p.restGot < rest) {
        size_t waiting = bytesWaiting(mFd);
        if (waiting == 0 && largePiece && p.pause.count() == 0 && p.credit.nextPieceSoon(mFd))
            waiting = bytesWaiting(mFd);
        // With nothing waiting, one byte's room tells whether the peer is gone.
        const size_t end = p.restGot + std::min(rest - p.restGot, std::max<size_t>(waiting, 1));
        const FrameError roomError = p.makeRoom(end);
        if (roomError != FrameError::None)
            return fail(roomError);
        iovec parts[2] = {{p.parcel.get() != nullptr ? p.parcel.get()->data.data() : nullptr,
                           std::min(end, dataSize)},
                          {p.tail.data(), end > dataSize ? end - dataSize : 0}};
        iovec* next = parts;
        int count = 2;
        skipPast(&next, &count, p.restGot);
        size_t got = 0;
        const Step step = readReady(mFd, next, count, &p.fds, &p.badControl, &got);
        p.restGot += got;
        p.goBytes += got;
        if (got > 0) {
            p.lastBytes = std::chrono::steady_clock::now();
            p.credit.earn(got);
        }
        largePiece = got >= kLargePiece;
        if (step == Step::End)
            return fail(FrameError::Truncated);
        if (step == Step::Again)
            return Received::Partial;
    }
    p.frame.data = p.parcel.get() != nullptr ? p.parcel.get()->data.data() : nullptr;
    FrameError tailError = decodeTail(p.tail.data(), p.tail.size(), p.objectCount, &p.frame);
    if (tailError == FrameError::None && (p.badControl || p.fds.size() != descriptorCount(p.frame)))
        tailError = FrameError::BadLength;
    if (tailError != FrameError::None)
        return fail(tailError);
    *frame = std::move(p.frame);
    p.frame = Frame();
    fds->swap(p.fds);
    *parcel = p.parcel.release();
    p.clear();
    return Received::Frame;
}

std::chrono::microseconds Connection::readAgainAfter() const {
    return mPartial != nullptr ? mPartial->pause : std::chrono::microseconds(0);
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
    mSendDeadlineSeconds = seconds;
    timeval timeout{seconds, 0};
    ::setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void Connection::shutdown() {
    ::shutdown(mFd, SHUT_RDWR);
}

}  // namespace binder_impl
