// With the allocation counter: a start switches it on, a stop adds what it counted to the
// label's totals; the report prints one JSON line per label.
#include <cstdio>
#include <map>
#include <string>

#include "AllocationCounter.h"
#include "CountMarks.h"

namespace ar_count {
namespace {

std::map<std::string, ar_alloc::Counts>& Totals() {
    static std::map<std::string, ar_alloc::Counts> totals;
    return totals;
}

}  // namespace

void markCallingThread() {
    ar_alloc::markCallingThread();
}

void markStart() {
    ar_alloc::start();
}

void markStop(const std::string& label) {
    const ar_alloc::Counts counts = ar_alloc::stop();
    ar_alloc::Counts& total = Totals()[label];
    for (size_t p = 0; p < ar_alloc::kPartyCount; ++p) {
        for (size_t side = 0; side < 2; ++side) {
            total[p][side] += counts[p][side];
        }
    }
}

void reportMarks() {
    for (const auto& [label, counts] : Totals()) {
        std::printf("{\"label\": \"%s\", \"allocations\": {", label.c_str());
        const char* separator = "";
        for (size_t p = 0; p < ar_alloc::kPartyCount; ++p) {
            std::printf("%s\"%s\": [%llu, %llu]", separator, ar_alloc::kPartyNames[p],
                        static_cast<unsigned long long>(counts[p][0]),
                        static_cast<unsigned long long>(counts[p][1]));
            separator = ", ";
        }
        std::printf("}}\n");
    }
}

}  // namespace ar_count
