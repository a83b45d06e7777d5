// Input: the bytes a peer sends on one connection, as many frames as they hold, and the pieces
// it sends them in:
//   u8  P: how many pieces come first (P % 64)
//   P x u16: a piece each; its low 14 bits + 1 are its length, its top 2 bits how many
//       descriptors go with it
//   the rest: the bytes; what the pieces leave goes in one last piece, without descriptors.
// Both readers get them: the blocking one, as a caller waiting for its reply reads, with every
// piece already sent; and the one a pool thread uses, which takes what has come after each
// piece and keeps a frame begun until the rest arrives. They must read the same frames and end
// the same way. Whatever decodes must encode back to a frame that decodes the same, and
// anything else must end the connection with a frame error, never a crash.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <android/binder_parcel.h>

#include "Connection.h"
#include "Frame.h"
#include "FuzzWorld.h"

using binder_impl::Connection;
using binder_impl::Frame;
using binder_impl::FrameError;
using binder_impl::FrameHeader;

namespace {

constexpr const char* kTarget = "frame_fuzzer";

struct Piece {
    const uint8_t* bytes;
    size_t size;
    int descriptors;
};

// A frame as one reader read it, with its data copied out of the reader's buffer.
struct Read {
    Frame frame;
    std::vector<uint8_t> data;
    size_t descriptors = 0;
};

// How a reader's frames ended.
struct End {
    Connection::Received received = Connection::Received::Closed;
    FrameError error = FrameError::None;
};

std::vector<Piece> cutIntoPieces(const uint8_t* data, size_t size) {
    ar_fuzz::FuzzInput input(data, size);
    std::vector<uint16_t> specs(input.u8() % 64);
    for (uint16_t& spec : specs)
        spec = input.u16();
    const uint8_t* bytes = data + (size - input.remaining());
    size_t left = input.remaining();
    std::vector<Piece> pieces;
    for (uint16_t spec : specs) {
        if (left == 0)
            break;
        const size_t length = std::min<size_t>((spec & 0x3fff) + 1, left);
        pieces.push_back({bytes, length, spec >> 14});
        bytes += length;
        left -= length;
    }
    if (left > 0)
        pieces.push_back({bytes, left, 0});
    return pieces;
}

// False when the socket would not take it all now.
bool sendPiece(int fd, const Piece& piece) {
    // One descriptor sent as often as asked: opening more per input would run out of them.
    static const int kSent = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::vector<int> descriptors(static_cast<size_t>(piece.descriptors), kSent);
    iovec part{const_cast<uint8_t*>(piece.bytes), piece.size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (!descriptors.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
    }
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n == static_cast<ssize_t>(piece.size);
}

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
        ar_fuzz::Fault(kTarget, "a decoded frame does not encode back to itself");
}

Read keep(const Frame& frame, std::vector<int>* fds) {
    checkRoundTrip(frame);
    Read read;
    read.frame = frame;
    read.data.assign(frame.data, frame.data + frame.dataSize);
    read.frame.data = read.data.data();
    read.descriptors = fds->size();
    for (int fd : *fds)
        ::close(fd);
    fds->clear();
    return read;
}

std::string describe(const End& end) {
    switch (end.received) {
        case Connection::Received::Closed:
            return "closed";
        case Connection::Received::Bad:
            return std::string("refused (") + binder_impl::frameErrorText(end.error) + ")";
        default:
            return "still reading";
    }
}

void checkEnd(const End& end) {
    if (end.received == Connection::Received::Bad && end.error == FrameError::None)
        ar_fuzz::Fault(kTarget, "a frame refused without saying why");
}

// False when the socket would not hold every piece at once.
bool readBlocking(const std::vector<Piece>& pieces, std::vector<Read>* frames, End* end) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    bool sent = true;
    for (const Piece& piece : pieces)
        sent = sent && sendPiece(ends[1], piece);
    ::close(ends[1]);
    Connection connection(ends[0]);
    if (!sent)
        return false;
    for (;;) {
        Frame frame;
        std::vector<int> fds;
        end->received = connection.receive(&frame, &fds, &end->error);
        if (end->received != Connection::Received::Frame)
            break;
        frames->push_back(keep(frame, &fds));
    }
    checkEnd(*end);
    return true;
}

// Reads what has come until the reader waits for more (true) or the frames end (false).
bool readReady(Connection& connection, bool closed, std::vector<Read>* frames, End* end) {
    for (;;) {
        Frame frame;
        std::vector<int> fds;
        AParcel* parcel = nullptr;
        end->received = connection.receiveReady(&frame, &fds, &end->error, &parcel);
        if (end->received == Connection::Received::Frame)
            frames->push_back(keep(frame, &fds));
        AParcel_delete(parcel);
        if (end->received == Connection::Received::Frame)
            continue;
        if (end->received != Connection::Received::Partial)
            return false;
        if (closed)
            ar_fuzz::Fault(kTarget, "the reader waits for more on a closed connection");
        return true;
    }
}

void readInPieces(const std::vector<Piece>& pieces, std::vector<Read>* frames, End* end) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        ar_fuzz::Fault(kTarget, "no socket pair for the second reader");
    Connection connection(ends[0]);
    bool waiting = true;
    for (const Piece& piece : pieces) {
        if (!sendPiece(ends[1], piece))
            ar_fuzz::Fault(kTarget, "an empty socket would not take one piece");
        waiting = readReady(connection, false, frames, end);
        if (!waiting)
            break;
    }
    ::close(ends[1]);
    if (waiting)
        readReady(connection, true, frames, end);
    checkEnd(*end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bounded so that every piece fits in the socket's buffer before the first is read.
    if (size > 64 * 1024)
        return 0;
    const std::vector<Piece> pieces = cutIntoPieces(data, size);

    std::vector<Read> blocking;
    End blockingEnd;
    if (!readBlocking(pieces, &blocking, &blockingEnd))
        return 0;
    std::vector<Read> inPieces;
    End inPiecesEnd;
    readInPieces(pieces, &inPieces, &inPiecesEnd);

    if (inPieces.size() != blocking.size())
        ar_fuzz::Fault(kTarget, "the readers read " + std::to_string(blocking.size()) + " and " +
                                    std::to_string(inPieces.size()) + " frames");
    for (size_t i = 0; i < blocking.size(); ++i) {
        if (!sameFrame(blocking[i].frame, inPieces[i].frame) ||
            blocking[i].descriptors != inPieces[i].descriptors)
            ar_fuzz::Fault(kTarget, "the readers read frame " + std::to_string(i) + " apart");
    }
    if (inPiecesEnd.received != blockingEnd.received || inPiecesEnd.error != blockingEnd.error)
        ar_fuzz::Fault(kTarget, "the readers ended apart: " + describe(blockingEnd) + " and " +
                                    describe(inPiecesEnd));
    return 0;
}
