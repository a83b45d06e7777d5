// One connection's frames, read the way the kernel hands them over: in pieces of any size, and
// with the parcel's data put where the reader asks.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <gtest/gtest.h>
#include <poll.h>

#include "Connection.h"
#include "Frame.h"
#include "Parcel.h"

namespace {

using binder_impl::Connection;
using binder_impl::Frame;
using binder_impl::FrameError;
using binder_impl::FrameType;
using binder_impl::ParcelBuffer;
using binder_impl::WireObject;

// A connected pair of stream sockets: the Connection under test reads one end, and the test writes
// raw bytes into the other.
class SocketPair {
  public:
    SocketPair() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        reader = std::make_unique<Connection>(fds[0]);
        writer = fds[1];
    }
    ~SocketPair() {
        // A test that closes the writer itself sets it to -1, so that it is not closed a second
        // time here.
        if (writer >= 0)
            ::close(writer);
    }
    // Writes the bytes `piece` at a time from another thread, pausing between pieces so that
    // the reader finds each one alone.
    std::thread writeInPieces(std::vector<uint8_t> bytes, size_t piece) {
        // The bytes move into the thread, but the pair is reached through `this`, so the caller
        // must join the thread before the pair goes away.
        return std::thread([this, bytes = std::move(bytes), piece] {
            for (size_t at = 0; at < bytes.size(); at += piece) {
                // The last piece may be shorter: 13 bytes in pieces of 5 go out as 5, 5 and 3.
                const size_t n = std::min(piece, bytes.size() - at);
                // MSG_NOSIGNAL turns a reader that has gone into a failed send instead of a
                // SIGPIPE that would end the test process. A failed assertion only leaves this
                // thread's lambda.
                ASSERT_EQ(::send(writer, bytes.data() + at, n, MSG_NOSIGNAL),
                          static_cast<ssize_t>(n));
                // Bytes that fit into one write need no pause.
                if (piece < bytes.size())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }

    std::unique_ptr<Connection> reader;
    int writer = -1;
};

// One frame shape and the way it is cut up. `intoParcel` matters only to the pass that waits,
// because the other pass gets a parcel from the connection.
struct FrameCase {
    const char* name;
    size_t dataSize;
    size_t piece;  // bytes per write
    bool intoParcel;
    bool withObjects;
};

// The sizes 13 and 4099 are not multiples of four, so what follows the data does not start on a
// word by itself. Pieces of 5 bytes cut through words: the first ends one byte into the second
// word of the eight-byte header.
const FrameCase kFrameCases[] = {
    {"EmptyWhole", 0, 1 << 20, true, false},
    {"EmptyByteByByte", 0, 1, true, false},
    {"UnalignedDataByteByByte", 13, 1, true, true},
    {"SplitInsideTheStartWords", 64, 5, true, true},
    {"PiecesAcrossDataAndTail", 4096 + 3, 1000, true, true},
    {"IntoTheThreadsBuffer", 4096 + 3, 1000, false, true},
    {"LargestCallWhole", binder_impl::kMaxCallSize, 1 << 20, true, false},
    {"LargestCallInPieces", binder_impl::kMaxCallSize, 100000, true, true},
};

class ConnectionFrameTest : public ::testing::TestWithParam<FrameCase> {};

// Reads as a pool thread does: what has come, then back to waiting until more comes.
Connection::Received receiveWithoutWaiting(Connection& connection, Frame* frame,
                                           std::vector<int>* fds, FrameError* error,
                                           AParcel** parcel) {
    // The connection keeps what it has read between calls, so each round passes the same outputs
    // and carries on where the last one stopped.
    for (;;) {
        const Connection::Received received = connection.receiveReady(frame, fds, error, parcel);
        if (received != Connection::Received::Partial)
            return received;
        // Poll also wakes when the other end hangs up, and the next receiveReady then reports
        // that. After five silent seconds the Partial goes back to the caller, whose check for a
        // whole frame fails.
        pollfd p{connection.fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return received;
    }
}

TEST_P(ConnectionFrameTest, ArrivesWholeWhereverItIsRead) {
    const FrameCase& c = GetParam();
    std::vector<uint8_t> data(c.dataSize);
    // The pattern starts 1, 8, 15 and wraps at 256, so byte 37 is 260 - 256 = 4. Any 256
    // neighbouring bytes all differ, which makes a lost, repeated or shifted piece show up in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    Frame sent;
    sent.type = FrameType::Transact;
    sent.handle = 3;
    sent.code = 17;
    sent.flags = 1;
    // The frame only points at the data, so the vector must stay unchanged while the frame is
    // encoded and later compared.
    sent.data = data.data();
    sent.dataSize = data.size();
    if (c.withObjects) {
        // One object of each kind used here, one with a descriptor and one without, so that an
        // empty string is carried too.
        sent.objects.push_back({WireObject::SenderBinder, 5, "a.b.IThing"});
        sent.objects.push_back({WireObject::ReceiverBinder, 2, ""});
    }
    std::vector<uint8_t> bytes;
    binder_impl::encodeFrame(sent, &bytes);
    // A second frame right behind the first: nothing of it may be taken with the first.
    Frame next;
    next.type = FrameType::DecStrong;
    next.handle = 9;
    next.code = 2;
    std::vector<uint8_t> nextBytes;
    binder_impl::encodeFrame(next, &nextBytes);
    bytes.insert(bytes.end(), nextBytes.begin(), nextBytes.end());

    // Both ways of reading get the same bytes, each on a fresh socket pair so that nothing is left
    // over from the other.
    for (const bool waiting : {true, false}) {
        SCOPED_TRACE(waiting ? "waiting for the bytes" : "without waiting");
        SocketPair pair;
        std::thread writer = pair.writeInPieces(bytes, c.piece);
        ParcelBuffer parcelData;
        // The buffer starts with nine stale bytes, which the frame must replace rather than
        // extend: in the EmptyWhole case its size has to end at 0.
        ASSERT_TRUE(parcelData.assign(reinterpret_cast<const uint8_t*>("old bytes"), 9));
        Frame got;
        std::vector<int> fds;
        FrameError error = FrameError::None;
        AParcel* parcel = nullptr;
        // Given no buffer, the waiting reader must still deliver the data, but the test then
        // checks only the contents and not where they lie.
        const Connection::Received received =
            waiting ? pair.reader->receive(&got, &fds, &error, c.intoParcel ? &parcelData : nullptr)
                    : receiveWithoutWaiting(*pair.reader, &got, &fds, &error, &parcel);
        // Joined before the next assertion, because a failing ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the process.
        writer.join();
        // Without waiting the data always go into a parcel of their own.
        ndk::ScopedAParcel ownParcel(parcel);
        // Only the pass without waiting hands over a parcel, and it does so even for an empty
        // frame.
        ASSERT_EQ(parcel != nullptr, !waiting);

        ASSERT_EQ(received, Connection::Received::Frame) << binder_impl::frameErrorText(error);
        EXPECT_EQ(got.type, FrameType::Transact);
        EXPECT_EQ(got.handle, 3u);
        EXPECT_EQ(got.code, 17u);
        EXPECT_EQ(got.flags, 1u);
        ASSERT_EQ(got.dataSize, data.size());
        // An empty frame may come with a null pointer, which memcmp must not be given, so the
        // length is tested first.
        EXPECT_TRUE(got.dataSize == 0 || std::memcmp(got.data, data.data(), data.size()) == 0);
        if (!waiting) {
            // Comparing addresses, not just contents, shows that the frame refers to the parcel's
            // own storage and not to another copy.
            EXPECT_EQ(got.data, parcel->data.data());
            EXPECT_EQ(parcel->data.size(), data.size());
        } else if (c.intoParcel) {
            EXPECT_EQ(got.data, parcelData.data());
            EXPECT_EQ(parcelData.size(), data.size());
        }
        ASSERT_EQ(got.objects.size(), sent.objects.size());
        for (size_t i = 0; i < got.objects.size(); ++i) {
            EXPECT_EQ(got.objects[i].kind, sent.objects[i].kind);
            EXPECT_EQ(got.objects[i].handle, sent.objects[i].handle);
            EXPECT_EQ(got.objects[i].descriptor, sent.objects[i].descriptor);
        }

        // Had the first read taken or dropped a single byte beyond its frame, this one would start
        // in the wrong place and not decode as the DecStrong sent.
        Frame second;
        AParcel* none = nullptr;
        ASSERT_EQ(waiting ? pair.reader->receive(&second, &fds, &error)
                          : receiveWithoutWaiting(*pair.reader, &second, &fds, &error, &none),
                  Connection::Received::Frame);
        // A frame that is not a call brings no parcel, so there is nothing to free here.
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(second.type, FrameType::DecStrong);
        EXPECT_EQ(second.handle, 9u);
        EXPECT_EQ(second.code, 2u);
    }
}

// Without waiting, a frame begun is kept until the rest comes, and says since when.
TEST(ConnectionTest, AFrameBegunWithoutItsRestIsKeptUntilItComes) {
    Frame sent;
    sent.type = FrameType::DecStrong;
    sent.handle = 4;
    sent.code = 1;
    std::vector<uint8_t> bytes;
    binder_impl::encodeFrame(sent, &bytes);
    SocketPair pair;
    Frame got;
    std::vector<int> fds;
    FrameError error = FrameError::None;
    AParcel* parcel = nullptr;
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point lastBytes;
    // Partial is also the answer when no byte has come at all. Only partialSince tells that state
    // from a frame that has begun.
    EXPECT_EQ(pair.reader->receiveReady(&got, &fds, &error, &parcel),
              Connection::Received::Partial);
    EXPECT_FALSE(pair.reader->partialSince(&since, &lastBytes)) << "nothing came yet";
    // Eight bytes are exactly the two header words, the type and the body size, so the reader
    // knows what to expect but has none of the body.
    ASSERT_EQ(::send(pair.writer, bytes.data(), 8, MSG_NOSIGNAL), 8);
    EXPECT_EQ(pair.reader->receiveReady(&got, &fds, &error, &parcel),
              Connection::Received::Partial);
    EXPECT_TRUE(pair.reader->partialSince(&since, &lastBytes));
    ASSERT_EQ(::send(pair.writer, bytes.data() + 8, bytes.size() - 8, MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size() - 8));
    ASSERT_EQ(pair.reader->receiveReady(&got, &fds, &error, &parcel), Connection::Received::Frame);
    EXPECT_EQ(got.handle, 4u);
    // Completing the frame must clear the time it began, or an idle connection would look like one
    // stuck in the middle of a frame.
    EXPECT_FALSE(pair.reader->partialSince(&since, &lastBytes));
    // The other end going away mid-frame is a truncated frame; between frames it is a close.
    ASSERT_EQ(::send(pair.writer, bytes.data(), 8, MSG_NOSIGNAL), 8);
    ::close(pair.writer);
    // Keeps the pair's destructor from closing this number again, which by then could belong to
    // another descriptor.
    pair.writer = -1;
    // The end of the stream is reported twice in different ways. The eight bytes held make it a
    // truncated frame first. With those given up, the next call finds the stream ended between
    // frames, which is a plain close.
    EXPECT_EQ(pair.reader->receiveReady(&got, &fds, &error, &parcel), Connection::Received::Bad);
    EXPECT_EQ(error, FrameError::Truncated);
    EXPECT_EQ(pair.reader->receiveReady(&got, &fds, &error, &parcel), Connection::Received::Closed);
}

// A reader that has taken a large piece of a frame looks a little while for the next one, but
// a sender that stops there leaves it free: without waiting, it still returns, keeping the
// frame begun, and takes the rest once it comes.
TEST(ConnectionTest, ASenderThatStopsAfterALargePieceLeavesTheReaderFree) {
    std::vector<uint8_t> data(64 * 1024, 0x3c);
    Frame sent;
    sent.type = FrameType::Transact;
    sent.handle = 2;
    sent.code = 5;
    sent.data = data.data();
    sent.dataSize = data.size();
    std::vector<uint8_t> bytes;
    binder_impl::encodeFrame(sent, &bytes);
    SocketPair pair;
    // A quarter of the 64 KiB of data, header included: enough for the reader to know the size and
    // to have a large piece in hand, with some 48 KiB still to come.
    const size_t first = 16 * 1024;
    ASSERT_EQ(::send(pair.writer, bytes.data(), first, MSG_NOSIGNAL), static_cast<ssize_t>(first));
    Frame got;
    std::vector<int> fds;
    FrameError error = FrameError::None;
    AParcel* parcel = nullptr;
    // Run on another thread so that the test can put a limit on how long the call takes.
    auto reading = std::async(
        std::launch::async, [&] { return pair.reader->receiveReady(&got, &fds, &error, &parcel); });
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the reader waits for a sender that has stopped";
    EXPECT_EQ(reading.get(), Connection::Received::Partial);
    // Nothing reads while this blocking send runs, so the rest of the frame has to fit into the
    // socket's buffer.
    ASSERT_EQ(::send(pair.writer, bytes.data() + first, bytes.size() - first, MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size() - first));
    ASSERT_EQ(pair.reader->receiveReady(&got, &fds, &error, &parcel), Connection::Received::Frame);
    // The parcel now belongs to the test, and the frame's data lie inside it, so it must live
    // until the comparison below is done.
    ndk::ScopedAParcel own(parcel);
    ASSERT_EQ(got.dataSize, data.size());
    EXPECT_EQ(std::memcmp(got.data, data.data(), data.size()), 0);
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores; hence the names without spaces.
INSTANTIATE_TEST_SUITE_P(Table, ConnectionFrameTest, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A header that cannot start a frame is judged as soon as it is there: the reader must not wait
// for the words a valid body would bring, from a peer that sends nothing more.
TEST(ConnectionTest, ABadHeaderIsRefusedWithoutWaitingForMoreBytes) {
    struct BadHeader {
        const char* name;
        uint32_t type;
        uint32_t bodySize;
        FrameError error;
    };
    // Type 1 appears with both bad sizes, so there it is the size that is refused: 4 is too short
    // and 0x7fffffff, just under 2 GiB, is too long. Type 77 comes with a moderate size, so the
    // type is at fault.
    const BadHeader cases[] = {
        {"BodyShorterThanItsWords", 1, 4, FrameError::BadLength},
        {"UnknownType", 77, 24, FrameError::UnknownType},
        {"Oversized", 1, 0x7fffffff, FrameError::Oversized},
    };
    for (const BadHeader& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        // Only these eight bytes are sent and the writer stays open, so a reader that wants more
        // would block and not see an end of stream.
        const uint32_t header[2] = {c.type, c.bodySize};
        ASSERT_EQ(::send(pair.writer, header, sizeof header, MSG_NOSIGNAL),
                  static_cast<ssize_t>(sizeof header));
        auto result = std::async(std::launch::async, [&pair] {
            Frame frame;
            std::vector<int> fds;
            FrameError error = FrameError::None;
            const Connection::Received received = pair.reader->receive(&frame, &fds, &error);
            return std::make_pair(received, error);
        });
        if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // The future of std::async waits for its thread when destroyed. Shutting the
            // connection down lets a blocked receive return, so the failure is reported instead of
            // hanging the test.
            pair.reader->shutdown();
            FAIL() << "the reader waited for bytes that do not come";
        }
        const auto [received, error] = result.get();
        EXPECT_EQ(received, Connection::Received::Bad);
        EXPECT_EQ(error, c.error);

        // The first pair's header has been consumed, so the reader that does not wait gets a new
        // pair with the same bytes.
        SocketPair again;
        ASSERT_EQ(::send(again.writer, header, sizeof header, MSG_NOSIGNAL),
                  static_cast<ssize_t>(sizeof header));
        Frame frame;
        std::vector<int> fds;
        FrameError readyError = FrameError::None;
        AParcel* parcel = nullptr;
        // Called once and without a loop: the very first call must say Bad, where Partial would
        // mean it still hopes for a body.
        EXPECT_EQ(again.reader->receiveReady(&frame, &fds, &readyError, &parcel),
                  Connection::Received::Bad);
        EXPECT_EQ(readyError, c.error);
    }
}

}  // namespace
