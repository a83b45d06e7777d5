// The lines the library logged under its own tag, as (priority, text).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <host/log_capture.h>

#include "LogTag.h"

namespace ar_test {

using Line = std::pair<int, std::string>;

inline std::vector<Line> ServerLines(const host_log::LogCapture& log) {
    std::vector<Line> lines;
    for (const host_log::LogLine& line : log.lines()) {
        if (line.tag == VIR_AUDIO_REMOTE::kLogTag) {
            lines.emplace_back(line.priority, line.text);
        }
    }
    return lines;
}

}  // namespace ar_test
