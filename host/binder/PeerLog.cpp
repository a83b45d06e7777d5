/*
 * Keeps one time window for each pair of kind and uid, in a map under one lock. peerLine first
 * collects the windows that have ended, then either opens a window and says its line or adds the
 * line to the open window's count. sayPeerLineCounts does the collecting alone, so counts come out
 * even when no further line arrives. Text goes to the log after the lock is released.
 */
#include "PeerLog.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <android/log.h>

#include "Immortal.h"
#include "Lock.h"

namespace binder_impl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTag = "binder";

// The count leaves out the line that opened the window, since that one was said in full.
struct Repeats {
    Clock::time_point windowEnds;
    size_t count = 0;
    int priority = ANDROID_LOG_INFO;
    std::string last;
};

struct PeerLines {
    Mutex mutex;
    std::map<std::pair<std::string, uid_t>, Repeats> byKind GUARDED_BY(mutex);
};

PeerLines& peerLines() {
    return immortal<PeerLines>();
}

struct Count {
    int priority;
    size_t count;
    uid_t uid;
    std::string last;
};

// Called with the lock held: takes the counts of the windows that ended by `now`.
Clock::time_point takeEnded(PeerLines& lines, Clock::time_point now, std::vector<Count>* ended)
    REQUIRES(lines.mutex) {
    Clock::time_point next = Clock::time_point::max();
    for (auto it = lines.byKind.begin(); it != lines.byKind.end();) {
        Repeats& r = it->second;
        if (r.windowEnds > now) {
            next = std::min(next, r.windowEnds);
            ++it;
            continue;
        }
        // A window without repeats closes the kind, so its next line is said in full. With lines
        // at 0, 1 and 2 s and regular calls, 5 s reports 2 more, 10 s finds none and erases the
        // entry, and a line at 12 s counts as a first one.
        if (r.count == 0) {
            it = lines.byKind.erase(it);
            continue;
        }
        ended->push_back(Count{r.priority, r.count, it->first.second, std::move(r.last)});
        // Lines still coming get one count per window.
        r.count = 0;
        r.last.clear();
        // Counted from now, not from the old end, so a late call still starts a full window.
        r.windowEnds = now + kSummaryWindow;
        next = std::min(next, r.windowEnds);
        ++it;
    }
    return next;
}

void say(const std::vector<Count>& counts) {
    for (const Count& c : counts) {
        __android_log_print(c.priority, kTag,
                            "%zu more like this about uid %d in %lld s, the last: %s", c.count,
                            static_cast<int>(c.uid), static_cast<long long>(kSummaryWindow.count()),
                            c.last.c_str());
    }
}

}  // namespace

void peerLine(int priority, const char* kind, uid_t uid, const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to 511 characters and the terminator.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::vector<Count> ended;
    bool sayIt = true;
    try {
        PeerLines& lines = peerLines();
        LockGuard lock(lines.mutex);
        const Clock::time_point now = Clock::now();
        // Must come before the lookup: a quiet window that has ended would otherwise swallow this
        // line as a repeat.
        takeEnded(lines, now, &ended);
        auto key = std::make_pair(std::string(kind), uid);
        auto it = lines.byKind.find(key);
        if (it == lines.byKind.end()) {
            Repeats first;
            first.windowEnds = now + kSummaryWindow;
            lines.byKind.emplace(std::move(key), std::move(first));
        } else {
            // The copy may throw, so it precedes the count; a line then said by the handler below
            // is not counted as well.
            it->second.last = text;
            ++it->second.count;
            it->second.priority = priority;
            sayIt = false;
        }
    } catch (...) {
        // Out of memory for the count: the line is said rather than lost.
        sayIt = true;
    }
    say(ended);
    if (sayIt)
        __android_log_print(priority, kTag, "%s", text);
}

// The result tells the caller when to call again; time_point::max() means no window is open.
Clock::time_point sayPeerLineCounts() {
    std::vector<Count> ended;
    Clock::time_point next = Clock::time_point::max();
    try {
        PeerLines& lines = peerLines();
        LockGuard lock(lines.mutex);
        next = takeEnded(lines, Clock::now(), &ended);
    } catch (...) {
        // Out of memory: tried again at the next line or the next call.
        next = Clock::now() + kSummaryWindow;
    }
    say(ended);
    return next;
}

}  // namespace binder_impl
