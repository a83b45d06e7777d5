/*
 * Talks to a Unix stream socket in raw bytes and reports how the other side reacts. Reads first
 * wait in poll, so a silent peer yields false instead of hanging the test. frameBytes and
 * helloBytes build input for send.
 */
#include "RawPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace process_test {
namespace {
constexpr int kBoundMs = 10000;
}  // namespace

RawPeer::RawPeer(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    mFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mFd >= 0 &&
        ::connect(mFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(mFd);
        mFd = -1;
    }
}

RawPeer::~RawPeer() {
    if (mFd >= 0)
        ::close(mFd);
}

bool RawPeer::send(const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into a false result instead of a SIGPIPE that
    // would kill the test; a partial send is false too.
    return ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

void RawPeer::finishSending() {
    ::shutdown(mFd, SHUT_WR);
}

bool RawPeer::closedByOtherSide() {
    for (;;) {
        pollfd p{mFd, POLLIN, 0};
        // The bound restarts after each read, so it limits silence, not the total time.
        if (::poll(&p, 1, kBoundMs) <= 0)
            return false;
        char buffer[256];
        const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
        // A peer that closes with our bytes still unread can show up as a reset instead of an end
        // of stream.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

bool RawPeer::answered() {
    pollfd p{mFd, POLLIN, 0};
    if (::poll(&p, 1, kBoundMs) <= 0)
        return false;
    char byte = 0;
    // Peeking leaves the byte queued for a later receive.
    return ::recv(mFd, &byte, 1, MSG_PEEK) == 1;
}

bool RawPeer::receive(size_t size, std::vector<uint8_t>* bytes) {
    bytes->assign(size, 0);
    size_t got = 0;
    while (got < size) {
        pollfd p{mFd, POLLIN, 0};
        if (::poll(&p, 1, kBoundMs) <= 0)
            return false;
        const ssize_t n = ::recv(mFd, bytes->data() + got, size - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

std::vector<uint8_t> frameBytes(uint32_t type, uint32_t bodySize,
                                const std::vector<uint32_t>& body) {
    // bodySize is written as given, never checked against body, so a frame can lie about its
    // length: (4, 24, {0, 1}) announces 24 body bytes but yields 16 bytes in all, header included.
    std::vector<uint32_t> words{type, bodySize};
    words.insert(words.end(), body.begin(), body.end());
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> helloBytes() {
    // Hello: handle 0, role "new session", 1 reverse connection, status 0, no data, no objects.
    return frameBytes(4, 24, {0, 1, 1, 0, 0, 0});
}

}  // namespace process_test
