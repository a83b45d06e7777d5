// Which lines reach stderr, in logcat's filter form ("TAG:p ... *:p").
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host_log {

struct PrintFilter {
    // Lowest priority printed for tags without their own entry.
    int defaultPriority;
    // Per-tag lowest priorities; a later entry for the same tag wins.
    std::vector<std::pair<std::string, int>> tagPriorities;

    bool prints(int priority, const char* tag) const;
};

// Parses a filter such as "*:w" or "KORVA_AUDIO_SERVER:d *:s". Letters v d i w e f s (either
// case); a tag without a letter means v. Malformed entries are skipped; null or empty text
// gives the default, everything from debug up.
PrintFilter parsePrintFilter(const char* filterText);

// The priority for a filter letter, or 0 when it is not one.
int priorityFromLetter(char letter);

}  // namespace host_log
