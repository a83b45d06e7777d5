/*
 * Carries a request and its reply over a Unix-domain socket pair between the caller and one
 * detached thread. The first rawRoundTrip makes the pair and starts the thread; a call then writes
 * a header giving both sizes, followed by its parts, and blocks until the reply's header and bytes
 * have arrived. The thread loops in answer(), draining a whole request before it replies. No lock
 * guards the sockets, so calls must come one at a time.
 */
#include "RawRoundTrip.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace ar_bench {
namespace {

// A stream keeps no message boundaries, so the reader relies on these sizes to know where a
// request ends.
struct Header {
    uint64_t requestBytes;
    uint64_t replyBytes;
    uint64_t unused[2];
};
static_assert(sizeof(Header) == kRawHeaderBytes, "header size");

// Waits without sleeping, for up to 50 us, for the next piece of what the other side is
// writing: the host transport reads a large frame so, and the bare round trip must not pay a
// wake-up per 32 KiB piece that the transport does not.
void AwaitNextPiece(int fd) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    uint8_t byte = 0;
    // MSG_PEEK leaves the byte queued for the read that follows. A closed peer gives 0 and ends
    // the wait at once.
    while (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN &&
           std::chrono::steady_clock::now() < until) {
    }
}

// Zero bytes succeed without touching `into`, which may then be null. End of stream counts as
// failure.
bool ReadAll(int fd, void* into, size_t bytes) {
    auto* at = static_cast<uint8_t*>(into);
    ssize_t piece = 0;
    while (bytes > 0) {
        // `piece` starts at 0, so the first read simply blocks, and a 32-byte header never spins.
        if (piece >= 4096) {
            AwaitNextPiece(fd);
        }
        const ssize_t got = read(fd, at, bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        piece = got;
        at += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

// Uses up the entries of `parts` as it goes, so callers pass an array of their own.
bool WriteAll(int fd, iovec* parts, int count) {
    while (count > 0) {
        const ssize_t sent = writev(fd, parts, count);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0) {
            return false;
        }
        size_t left = static_cast<size_t>(sent);
        // With parts of 32 and 100 bytes and 50 sent, the first is dropped and the second resumes
        // 18 bytes in, with 82 left. The >= also drops empty parts, such as a reply of no bytes.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

// Never destroyed: the answering thread runs until the process ends.
class RawPeer {
  public:
    RawPeer() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, mFds) != 0) {
            mFds[0] = mFds[1] = -1;
            return;
        }
        std::thread(&RawPeer::answer, this).detach();
    }

    bool roundTrip(const iovec* parts, int count, size_t replyBytes, uint8_t* reply) {
        if (mFds[0] < 0 || count > kMaxParts) {
            return false;
        }
        Header header{};
        iovec all[kMaxParts + 1];
        all[0] = {&header, sizeof header};
        for (int i = 0; i < count; ++i) {
            all[i + 1] = parts[i];
            header.requestBytes += parts[i].iov_len;
        }
        header.replyBytes = replyBytes;
        return WriteAll(mFds[0], all, count + 1) && ReadAll(mFds[0], &header, sizeof header) &&
               ReadAll(mFds[0], reply, replyBytes);
    }

  private:
    static constexpr int kMaxParts = 4;

    void answer() {
        std::vector<uint8_t> request;
        std::vector<uint8_t> reply;
        Header header{};
        while (ReadAll(mFds[1], &header, sizeof header)) {
            // The buffers only grow, so repeated calls of one size allocate just once.
            if (request.size() < header.requestBytes) {
                request.resize(header.requestBytes);
            }
            if (reply.size() < header.replyBytes) {
                reply.resize(header.replyBytes, 0x5a);
            }
            if (!ReadAll(mFds[1], request.data(), header.requestBytes)) {
                return;
            }
            iovec parts[2] = {{&header, sizeof header}, {reply.data(), header.replyBytes}};
            if (!WriteAll(mFds[1], parts, 2)) {
                return;
            }
        }
    }

    int mFds[2];
};

}  // namespace

bool rawRoundTrip(const iovec* parts, int count, size_t replyBytes, uint8_t* reply) {
    static RawPeer* peer = new RawPeer;
    return peer->roundTrip(parts, count, replyBytes, reply);
}

}  // namespace ar_bench
