// Under callgrind: a start zeroes every thread's counts, a stop dumps them under the label.
// Outside valgrind both are a few instructions that do nothing.
#include <valgrind/callgrind.h>

#include "CountMarks.h"

namespace ar_count {

void markCallingThread() {}

void markStart() {
    CALLGRIND_ZERO_STATS;
}

void markStop(const std::string& label) {
    CALLGRIND_DUMP_STATS_AT(label.c_str());
}

void reportMarks() {}

}  // namespace ar_count
