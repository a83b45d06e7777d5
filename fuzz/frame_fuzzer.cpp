// Input: the bytes a peer sends on one connection, as many frames as they hold. Each is read
// the way the transport reads it; whatever decodes must encode back to a frame that decodes
// the same, and anything else must end the connection with a frame error, never a crash.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Connection.h"
#include "Frame.h"

using binder_impl::Connection;
using binder_impl::Frame;
using binder_impl::FrameError;
using binder_impl::FrameHeader;

namespace {

bool sameFrame(const Frame& a, const Frame& b) {
    if (a.type != b.type || a.handle != b.handle || a.code != b.code || a.flags != b.flags ||
        a.status != b.status || a.dataSize != b.dataSize ||
        (a.dataSize != 0 && std::memcmp(a.data, b.data, a.dataSize) != 0) ||
        a.objects.size() != b.objects.size())
        return false;
    for (size_t i = 0; i < a.objects.size(); ++i) {
        if (a.objects[i].kind != b.objects[i].kind || a.objects[i].handle != b.objects[i].handle ||
            a.objects[i].descriptor != b.objects[i].descriptor)
            return false;
    }
    return true;
}

void checkRoundTrip(const Frame& frame) {
    std::vector<uint8_t> bytes;
    binder_impl::encodeFrame(frame, &bytes);
    FrameHeader header;
    Frame again;
    if (binder_impl::checkHeader(bytes.data(), &header) != FrameError::None ||
        binder_impl::decodeBody(header, bytes.data() + binder_impl::kFrameHeaderSize,
                                bytes.size() - binder_impl::kFrameHeaderSize,
                                &again) != FrameError::None ||
        !sameFrame(frame, again))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // More than a socket buffer holds would block the write below.
    if (size > 64 * 1024)
        return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::send(ends[1], data + written, size - written, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(ends[1]);

    Connection connection(ends[0]);
    for (;;) {
        Frame frame;
        std::vector<int> fds;
        FrameError error = FrameError::None;
        const Connection::Received received = connection.receive(&frame, &fds, &error);
        if (received != Connection::Received::Frame) {
            if (received == Connection::Received::Bad && error == FrameError::None)
                std::abort();
            break;
        }
        if (!fds.empty())
            std::abort();  // none were sent
        checkRoundTrip(frame);
    }
    return 0;
}
