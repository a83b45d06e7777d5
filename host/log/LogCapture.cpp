/*
 * Keeps a process-wide registry of live captures and line hooks and hands logged lines to them.
 * Both kinds register in their constructor and leave in their destructor, while a shared counter
 * tells the logger cheaply whether anyone listens. A line reaches the hooks first, then the
 * captures, which store it under their own mutex. Locks nest in one order: the registry's mutex,
 * then a capture's.
 */
#include <host/log_capture.h>

#include <algorithm>
#include <atomic>

#include "CaptureRegistry.h"

namespace host_log {
namespace {

struct Registry {
    std::mutex mutex;
    // Not owned: a capture's destructor takes its pointer out under the mutex, so whatever is
    // listed here is still alive while the mutex is held.
    std::vector<LogCapture*> captures;
    // Live captures and hooks: while any, every line is formatted.
    std::atomic<int> count{0};
    std::mutex hookMutex;
    std::vector<std::shared_ptr<ScopedLineHook::Hook>> hooks;
};

// Never destroyed: static destructors elsewhere may still log during exit.
Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

}  // namespace

bool anyCaptureActive() {
    return registry().count.load(std::memory_order_acquire) > 0;
}

void recordInCaptures(int priority, const char* tag, const char* text) {
    Registry& r = registry();
    std::vector<std::shared_ptr<ScopedLineHook::Hook>> hooks;
    {
        std::lock_guard<std::mutex> lock(r.hookMutex);
        // Copying the shared pointers lets hooks block, log or create other hooks without
        // deadlock. It also means a hook already copied can still run after its ScopedLineHook is
        // gone, so what it refers to must outlive such a call.
        hooks = r.hooks;
    }
    for (const auto& hook : hooks) {
        (*hook)(priority, tag != nullptr ? tag : "", text != nullptr ? text : "");
    }
    // Held while recording so that a capture cannot be destroyed under us.
    std::lock_guard<std::mutex> lock(r.mutex);
    for (LogCapture* capture : r.captures) {
        capture->record(priority, tag, text);
    }
}

LogCapture::LogCapture() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.captures.push_back(this);
    r.count.fetch_add(1, std::memory_order_release);
}

LogCapture::~LogCapture() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.captures.erase(std::remove(r.captures.begin(), r.captures.end(), this), r.captures.end());
    r.count.fetch_sub(1, std::memory_order_release);
}

ScopedLineHook::ScopedLineHook(Hook hook) : mHook(std::make_shared<Hook>(std::move(hook))) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.hookMutex);
        r.hooks.push_back(mHook);
    }
    r.count.fetch_add(1, std::memory_order_release);
}

ScopedLineHook::~ScopedLineHook() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.hookMutex);
        // Compares pointers, not functions, so two hooks made from the same callable stay separate
        // entries.
        r.hooks.erase(std::remove(r.hooks.begin(), r.hooks.end(), mHook), r.hooks.end());
    }
    r.count.fetch_sub(1, std::memory_order_release);
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
}

std::vector<LogLine> LogCapture::matching(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<LogLine> found;
    for (const LogLine& line : mLines) {
        if (line.text == text) {
            found.push_back(line);
        }
    }
    return found;
}

// The tag is not compared, and the text must match whole: "open" does not match a line "open
// failed".
bool LogCapture::contains(int priority, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::any_of(mLines.begin(), mLines.end(), [&](const LogLine& line) {
        return line.priority == priority && line.text == text;
    });
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.clear();
}

void LogCapture::record(int priority, const char* tag, const char* text) {
    std::lock_guard<std::mutex> lock(mMutex);
    // The strings are copied because the logger passes text from a buffer on its own stack.
    mLines.push_back(LogLine{priority, tag != nullptr ? tag : "", text != nullptr ? text : ""});
}

}  // namespace host_log
