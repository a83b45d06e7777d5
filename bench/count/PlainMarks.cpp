// ar_count's marks do nothing: under callgrind each count is a process of its own (--path).
#include "CountMarks.h"

namespace ar_count {

void markCallingThread() {}

void markStart() {}

void markStop(const std::string&) {}

void reportMarks() {}

}  // namespace ar_count
