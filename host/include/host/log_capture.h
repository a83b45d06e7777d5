// Host only: see every line the logger writes, as (priority, tag, text).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host_log {

struct LogLine {
    int priority;
    std::string tag;
    std::string text;
};

// While alive, records every line logged in the process (whatever the print filter says).
// Captures nest; each sees the lines written during its own life.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // The lines with this exact text.
    std::vector<LogLine> matching(const std::string& text) const;
    bool contains(int priority, const std::string& text) const;
    void clear();

    // Called by the logger; not for users.
    void record(int priority, const char* tag, const char* text);

  private:
    mutable std::mutex mMutex;
    std::vector<LogLine> mLines;
};

// While alive, `hook` runs for every line logged in the process, on the logging thread, before
// captures record it and with no host lock held, so a test can hold a thread at one exact line.
// Several may be alive; each line runs them in the order they were made.
class ScopedLineHook {
  public:
    using Hook = std::function<void(int priority, const std::string& tag, const std::string& text)>;
    explicit ScopedLineHook(Hook hook);
    ~ScopedLineHook();
    ScopedLineHook(const ScopedLineHook&) = delete;
    ScopedLineHook& operator=(const ScopedLineHook&) = delete;

  private:
    std::shared_ptr<Hook> mHook;
};

// Lowest priority printed to stderr, overriding ANDROID_LOG_TAGS (e.g. ANDROID_LOG_WARN) for
// every tag; ANDROID_LOG_SILENT prints nothing; ANDROID_LOG_DEFAULT drops the override, so the
// filter from ANDROID_LOG_TAGS (default "*:d") applies again. Returns the previous value, which
// is ANDROID_LOG_DEFAULT while no override is set: passing it back restores the old state.
int setMinPrintPriority(int priority);

}  // namespace host_log
