/*
 * Turns frames into bytes and back, and checks sizes that come from the peer before they serve as
 * offsets or counts. Decoding runs checkHeader, decodePreamble, then decodeTail, and each step
 * relies on limits the earlier one enforced; decodeBody does the last two over a body that is
 * whole in memory. For sending, encodeFrameAround builds all but the data, and encodeFrame joins
 * the pieces in one buffer. Words keep the machine's own byte order, and data and descriptors are
 * padded to four bytes.
 */
#include "Frame.h"

#include <cstring>

namespace binder_impl {
namespace {

// Rounds up to a multiple of four: 5 gives 8, 8 stays 8, 0 stays 0.
size_t padded(size_t size) {
    return (size + 3) & ~static_cast<size_t>(3);
}

uint32_t wordAt(const uint8_t* bytes, size_t index) {
    uint32_t word = 0;
    // Copied rather than cast, because the address need not be aligned: a tail starts right after
    // data of any length.
    std::memcpy(&word, bytes + index * 4, 4);
    return word;
}

void appendWord(std::vector<uint8_t>* bytes, uint32_t word) {
    const size_t at = bytes->size();
    bytes->resize(at + 4);
    std::memcpy(bytes->data() + at, &word, 4);
}

// Only the padding is zeroed: the data are copied in, not written over zeros.
void appendPadded(std::vector<uint8_t>* bytes, const void* data, size_t size) {
    const size_t at = bytes->size();
    const auto* from = static_cast<const uint8_t*>(data);
    if (size > 0)
        bytes->insert(bytes->end(), from, from + size);
    bytes->resize(at + padded(size), 0);
}

// Relies on the enum values being contiguous; a type added after Hello is refused until this range
// includes it.
bool knownType(uint32_t type) {
    return type >= static_cast<uint32_t>(FrameType::Transact) &&
           type <= static_cast<uint32_t>(FrameType::Hello);
}

}  // namespace

const char* frameErrorText(FrameError error) {
    switch (error) {
        case FrameError::None:
            return "no error";
        case FrameError::UnknownType:
            return "unknown frame type";
        case FrameError::BadLength:
            return "bad length";
        case FrameError::Oversized:
            return "oversized frame";
        case FrameError::Truncated:
            return "truncated frame";
        case FrameError::NoRoom:
            return "no room left for the frame";
    }
    return "bad frame";
}

// Needs the eight header bytes only, so a bad size is refused before the body is looked at. The
// header is filled in even when an error is returned.
FrameError checkHeader(const uint8_t* bytes, FrameHeader* header) {
    header->type = wordAt(bytes, 0);
    header->bodySize = wordAt(bytes, 1);
    if (!knownType(header->type))
        return FrameError::UnknownType;
    if (header->bodySize > kMaxFrameBody)
        return FrameError::Oversized;
    if (header->bodySize < kFramePreambleSize || header->bodySize % 4 != 0)
        return FrameError::BadLength;
    return FrameError::None;
}

FrameError decodePreamble(const FrameHeader& header, const uint8_t* preamble, Frame* frame,
                          size_t* objectCount) {
    if (header.bodySize < kFramePreambleSize)
        return FrameError::BadLength;
    frame->type = static_cast<FrameType>(header.type);
    frame->handle = wordAt(preamble, 0);
    frame->code = wordAt(preamble, 1);
    frame->flags = wordAt(preamble, 2);
    frame->status = static_cast<int32_t>(wordAt(preamble, 3));
    const size_t dataSize = wordAt(preamble, 4);
    *objectCount = wordAt(preamble, 5);
    const bool carriesParcel =
        frame->type == FrameType::Transact || frame->type == FrameType::Reply;
    if (!carriesParcel && (dataSize != 0 || *objectCount != 0))
        return FrameError::BadLength;
    // Bounded before padded() below, so the rounding cannot wrap, and decodeTail can reserve room
    // for objectCount.
    if (dataSize > kMaxCallSize || *objectCount > kMaxObjects)
        return FrameError::Oversized;
    // The subtraction cannot wrap after the first check. With 5 data bytes the body must have at
    // least 24 + 8 = 32.
    if (padded(dataSize) > header.bodySize - kFramePreambleSize)
        return FrameError::BadLength;
    frame->data = nullptr;
    frame->dataSize = dataSize;
    return FrameError::None;
}

// Counts the padding after the data too: a body of 44 with 5 data bytes leaves 15, which is 3 of
// padding and one 12-byte object. Valid only after decodePreamble succeeded; otherwise the
// subtraction could wrap.
size_t frameTailSize(const FrameHeader& header, const Frame& frame) {
    return header.bodySize - kFramePreambleSize - frame.dataSize;
}

FrameError decodeTail(const uint8_t* tail, size_t size, size_t objectCount, Frame* frame) {
    // Skips the padding left over from the data; its bytes are not checked for zero.
    size_t at = padded(frame->dataSize) - frame->dataSize;
    if (at > size)
        return FrameError::BadLength;
    frame->objects.clear();
    frame->objects.reserve(objectCount);
    for (size_t i = 0; i < objectCount; ++i) {
        // From here on `at` never passes `size`, so this difference does not wrap.
        if (size - at < 12)
            return FrameError::BadLength;
        WireObject object;
        object.kind = wordAt(tail + at, 0);
        object.handle = wordAt(tail + at, 1);
        const size_t descriptorSize = wordAt(tail + at, 2);
        at += 12;
        if (object.kind < WireObject::SenderBinder || object.kind > WireObject::FileDescriptor)
            return FrameError::BadLength;
        // Only a sender's binder may bring a descriptor string; for the other kinds the length
        // must be zero.
        if (descriptorSize > kMaxDescriptor ||
            (descriptorSize != 0 && object.kind != WireObject::SenderBinder))
            return FrameError::BadLength;
        if (padded(descriptorSize) > size - at)
            return FrameError::BadLength;
        object.descriptor.assign(reinterpret_cast<const char*>(tail + at), descriptorSize);
        at += padded(descriptorSize);
        frame->objects.push_back(std::move(object));
    }
    // Left-over bytes mean that the counts and the body size disagree, so the frame is refused.
    // The objects decoded up to then stay in the frame.
    if (at != size)
        return FrameError::BadLength;
    return FrameError::None;
}

FrameError decodeBody(const FrameHeader& header, const uint8_t* body, size_t size, Frame* frame) {
    if (size != header.bodySize || size < kFramePreambleSize)
        return FrameError::BadLength;
    size_t objectCount = 0;
    FrameError error = decodePreamble(header, body, frame, &objectCount);
    if (error != FrameError::None)
        return error;
    const uint8_t* data = body + kFramePreambleSize;
    error = decodeTail(data + frame->dataSize, frameTailSize(header, *frame), objectCount, frame);
    // Points into `body`, which must outlive the use of the frame; it is set even when the tail
    // was bad.
    frame->data = data;
    return error;
}

void encodeFrameAround(const Frame& frame, std::vector<uint8_t>* head, size_t* padding,
                       std::vector<uint8_t>* tail) {
    head->clear();
    tail->clear();
    appendWord(head, static_cast<uint32_t>(frame.type));
    appendWord(head, 0);  // body size, known at the end
    appendWord(head, frame.handle);
    appendWord(head, frame.code);
    appendWord(head, frame.flags);
    appendWord(head, static_cast<uint32_t>(frame.status));
    appendWord(head, static_cast<uint32_t>(frame.dataSize));
    appendWord(head, static_cast<uint32_t>(frame.objects.size()));
    *padding = padded(frame.dataSize) - frame.dataSize;
    for (const WireObject& object : frame.objects) {
        appendWord(tail, object.kind);
        appendWord(tail, object.handle);
        appendWord(tail, static_cast<uint32_t>(object.descriptor.size()));
        appendPadded(tail, object.descriptor.data(), object.descriptor.size());
    }
    // Counts the six words, the padded data and the tail, but not the header: 5 data bytes and one
    // object without a descriptor give 24 + 8 + 12 = 44. The sum then replaces the zero written at
    // offset 4.
    const auto bodySize = static_cast<uint32_t>(head->size() - kFrameHeaderSize +
                                                padded(frame.dataSize) + tail->size());
    std::memcpy(head->data() + 4, &bodySize, 4);
}

void encodeFrame(const Frame& frame, std::vector<uint8_t>* bytes) {
    std::vector<uint8_t> tail;
    size_t padding = 0;
    encodeFrameAround(frame, bytes, &padding, &tail);
    // Adds the zero bytes itself, so `padding` is not needed here.
    appendPadded(bytes, frame.data, frame.dataSize);
    bytes->insert(bytes->end(), tail.begin(), tail.end());
}

size_t descriptorCount(const Frame& frame) {
    size_t count = 0;
    for (const WireObject& object : frame.objects)
        count += object.kind == WireObject::FileDescriptor ? 1 : 0;
    return count;
}

}  // namespace binder_impl
