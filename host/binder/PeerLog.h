// Lines about what another process did, which it could repeat as often as it likes: the first
// of a kind about a uid is said, the next ones within kSummaryWindow are counted, and the count
// is said as one line once the window ends. Nothing is dropped without a count, and lines about
// a fault of this process do not come here: they are always said in full.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace binder_impl {

constexpr auto kSummaryWindow = std::chrono::seconds(5);

// `kind` names the line's kind (a literal), without the uid or pid that vary.
void peerLine(int priority, const char* kind, uid_t uid, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Says the counts whose window has ended; when the next window ends, or time_point::max().
std::chrono::steady_clock::time_point sayPeerLineCounts();

}  // namespace binder_impl
