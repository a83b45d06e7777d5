// The bare round trip a call to another process cannot do without: a request and a reply over
// a Unix-domain stream socket pair, answered by a thread of its own (as the transport's calls
// are answered by a pool thread, not the caller's).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace ar_bench {

// Bytes of the fixed header that opens each request and each reply, as large as a frame's.
constexpr size_t kRawHeaderBytes = 32;

// Sends a header and `parts`; the answering thread reads all of it into one buffer and replies
// with a header and `replyBytes` bytes, read straight into `reply` (at least that large, or
// null when replyBytes is 0). False when the socket failed.
bool rawRoundTrip(const iovec* parts, int count, size_t replyBytes, uint8_t* reply);

}  // namespace ar_bench
