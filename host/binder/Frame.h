// What travels on a connection: frames of a fixed header and a body. Decoding is pure (no
// sockets, no binders), so it can be fed any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace binder_impl {

enum class FrameType : uint32_t {
    Transact = 1,
    Reply = 2,
    // One-way, to the owner of a binder: drop `count` references held through `handle`.
    DecStrong = 3,
    // Only as the first frame of a connection between processes.
    Hello = 4,
};

// Sizes of one call, as the platform's binder buffer bounds them.
constexpr size_t kProcessBufferSize = 1024 * 1024;
constexpr size_t kMaxCallSize = kProcessBufferSize - 8 * 1024;
// A body never needs more than the data of one call plus its object table.
constexpr size_t kMaxObjects = 1024;
constexpr size_t kMaxDescriptor = 256;
constexpr size_t kMaxFrameBody = kMaxCallSize + kMaxObjects * (12 + kMaxDescriptor) + 64;
constexpr size_t kFrameHeaderSize = 8;
// Every body starts with the same six words, so that one reader serves every type; they say
// how the rest divides into the parcel's data and the tail (padding, then the objects).
constexpr size_t kFramePreambleSize = 6 * 4;
// Descriptors a frame may carry beside its bytes.
constexpr size_t kMaxFrameFds = 64;

struct FrameHeader {
    uint32_t type = 0;
    uint32_t bodySize = 0;
};

// A binder or descriptor in a parcel, as the receiver must resolve it.
struct WireObject {
    enum Kind : uint32_t {
        // A binder of the sender; `handle` names it in the sender's export table.
        SenderBinder = 1,
        // A binder of the receiver, which it exported under `handle`.
        ReceiverBinder = 2,
        // The next descriptor that came with the frame.
        FileDescriptor = 3,
    };
    uint32_t kind = 0;
    uint32_t handle = 0;
    std::string descriptor;  // SenderBinder only: the binder's interface
};

struct Frame {
    FrameType type = FrameType::Transact;
    // Transact: target handle, code, flags. Reply: status in `status`. DecStrong: handle,
    // count in `code`. Hello: role in `code`, session in `handle`, pool size in `flags`.
    uint32_t handle = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    int32_t status = 0;
    // The parcel's bytes, not owned: the sender's parcel while sending; once received, the
    // receiving thread's buffer, valid until that thread receives again.
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    std::vector<WireObject> objects;
};

enum class FrameError {
    None,
    UnknownType,
    BadLength,
    Oversized,
    Truncated,
    // Not the frame's fault: what unfinished frames hold in all left no room for it.
    NoRoom,
};

const char* frameErrorText(FrameError error);

// Checks a header alone: known type, plausible body size.
FrameError checkHeader(const uint8_t* bytes, FrameHeader* header);
// Decodes a whole body whose header was accepted; every byte must be accounted for.
FrameError decodeBody(const FrameHeader& header, const uint8_t* body, size_t size, Frame* frame);
// The same in two steps, so that a reader can put the data where they are wanted: the preamble
// gives the words and `frame->dataSize` (data stays null), then the tail, read after the data,
// gives the objects.
FrameError decodePreamble(const FrameHeader& header, const uint8_t* preamble, Frame* frame,
                          size_t* objectCount);
size_t frameTailSize(const FrameHeader& header, const Frame& frame);
FrameError decodeTail(const uint8_t* tail, size_t size, size_t objectCount, Frame* frame);
// Header and body, ready to send.
void encodeFrame(const Frame& frame, std::vector<uint8_t>* bytes);
// The same in pieces, so that the data go out from where they are: `head` is the header and
// the six words, `padding` the zero bytes after the data, `tail` the objects.
void encodeFrameAround(const Frame& frame, std::vector<uint8_t>* head, size_t* padding,
                       std::vector<uint8_t>* tail);
// How many descriptors the frame's objects say came with it.
size_t descriptorCount(const Frame& frame);

}  // namespace binder_impl
