/*
 * Decides whether a log line is printed by holding its priority against a minimum for its tag.
 * parsePrintFilter builds a PrintFilter from text, with priorityFromLetter reading the letters,
 * and prints() then answers for one line at a time without changing the filter.
 */
#include "PrintFilter.h"

#include <android/log.h>

#include <cctype>
#include <cstring>
#include <sstream>

namespace host_log {

int priorityFromLetter(char letter) {
    switch (std::tolower(static_cast<unsigned char>(letter))) {
        case 'v':
            return ANDROID_LOG_VERBOSE;
        case 'd':
            return ANDROID_LOG_DEBUG;
        case 'i':
            return ANDROID_LOG_INFO;
        case 'w':
            return ANDROID_LOG_WARN;
        case 'e':
            return ANDROID_LOG_ERROR;
        case 'f':
            return ANDROID_LOG_FATAL;
        case 's':
            return ANDROID_LOG_SILENT;
        default:
            return 0;
    }
}

bool PrintFilter::prints(int priority, const char* tag) const {
    int minimum = defaultPriority;
    if (tag != nullptr) {
        for (const auto& entry : tagPriorities) {
            // The scan goes on after a match, so with "A:d A:e" the second entry stands and the
            // minimum for A is error.
            if (entry.first == tag) {
                minimum = entry.second;
            }
        }
    }
    // A minimum of silent prints nothing, not even a line whose own priority is silent.
    return minimum < ANDROID_LOG_SILENT && priority >= minimum;
}

PrintFilter parsePrintFilter(const char* filterText) {
    PrintFilter filter{ANDROID_LOG_DEBUG, {}};
    if (filterText == nullptr) {
        return filter;
    }
    std::istringstream words(filterText);
    std::string word;
    while (words >> word) {
        std::string tag = word;
        int priority = ANDROID_LOG_VERBOSE;
        const size_t colon = word.find(':');
        if (colon != std::string::npos) {
            tag = word.substr(0, colon);
            const std::string letter = word.substr(colon + 1);
            // "A:" and "A:dd" both end up as 0 here and are skipped below, while a plain "A" keeps
            // verbose.
            priority = letter.size() == 1 ? priorityFromLetter(letter[0]) : 0;
        }
        if (tag.empty() || priority == 0) {
            continue;
        }
        if (tag == "*") {
            filter.defaultPriority = priority;
        } else {
            filter.tagPriorities.emplace_back(tag, priority);
        }
    }
    return filter;
}

}  // namespace host_log
