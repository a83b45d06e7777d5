// Captures see every line, whatever is printed, and each only during its own life.
#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <host/log_capture.h>

#include "StderrPipe.h"

namespace {

// Checks that LogCapture and ScopedLineHook receive logged lines independently of what is printed,
// and that they can come and go while other threads log. Each test silences printing first and
// puts the previous threshold back afterwards, since that setting outlives the test. A capture
// holds the lines logged between its construction and the moment it is asked, so the place where
// it is declared decides what it sees.
TEST(LogCaptureTest, RecordsEveryPriorityEvenWhenNothingIsPrinted) {
    StderrPipe pipe;
    const int previous = host_log::setMinPrintPriority(ANDROID_LOG_SILENT);
    host_log::LogCapture capture;
    __android_log_print(ANDROID_LOG_VERBOSE, "T", "v %d", 1);
    __android_log_print(ANDROID_LOG_DEBUG, "T", "d %s", "x");
    __android_log_write(ANDROID_LOG_ERROR, "U", "e");
    // A null tag and a null format are recorded as empty strings, and a fatal line does not end
    // the process.
    __android_log_print(ANDROID_LOG_FATAL, nullptr, nullptr);
    host_log::setMinPrintPriority(previous);
    EXPECT_EQ(pipe.finish(), "");

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    const host_log::LogLine expected[] = {{ANDROID_LOG_VERBOSE, "T", "v 1"},
                                          {ANDROID_LOG_DEBUG, "T", "d x"},
                                          {ANDROID_LOG_ERROR, "U", "e"},
                                          {ANDROID_LOG_FATAL, "", ""}};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].priority, expected[i].priority);
        EXPECT_EQ(lines[i].tag, expected[i].tag);
        EXPECT_EQ(lines[i].text, expected[i].text);
    }
    EXPECT_TRUE(capture.contains(ANDROID_LOG_ERROR, "e"));
    // The priority must match exactly: an error does not count as a warning. The text must hold
    // the whole wanted string, so "e " with its trailing space is not found in "e".
    EXPECT_FALSE(capture.contains(ANDROID_LOG_WARN, "e"));
    EXPECT_FALSE(capture.contains(ANDROID_LOG_ERROR, "e "));
    EXPECT_EQ(capture.matching("d x").size(), 1u);
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
}

// Four lines are logged: outer misses "before", which precedes it, and gets the other three, while
// inner gets only "both".
TEST(LogCaptureTest, NestedCapturesEachSeeTheirOwnLifetime) {
    const int previous = host_log::setMinPrintPriority(ANDROID_LOG_SILENT);
    __android_log_print(ANDROID_LOG_INFO, "T", "before");
    host_log::LogCapture outer;
    __android_log_print(ANDROID_LOG_INFO, "T", "outer only");
    {
        host_log::LogCapture inner;
        __android_log_print(ANDROID_LOG_INFO, "T", "both");
        ASSERT_EQ(inner.lines().size(), 1u);
        EXPECT_EQ(inner.lines()[0].text, "both");
    }
    __android_log_print(ANDROID_LOG_INFO, "T", "after inner");
    host_log::setMinPrintPriority(previous);

    std::vector<std::string> texts;
    for (const auto& line : outer.lines()) {
        texts.push_back(line.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"outer only", "both", "after inner"}));
}

TEST(LogCaptureTest, CapturesComeAndGoWhileThreadsLog) {
    const int previous = host_log::setMinPrintPriority(ANDROID_LOG_SILENT);
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 2000;
    // Lives through the whole run, so it must miss no line while shorter captures are added and
    // removed around it.
    host_log::LogCapture whole;
    std::atomic<bool> logging{true};
    std::thread churn([&] {
        // Captures created and destroyed under the loggers' feet.
        while (logging.load()) {
            auto brief = std::make_unique<host_log::LogCapture>();
            __android_log_print(ANDROID_LOG_DEBUG, "churn", "tick");
            // At least its own tick must be there; lines of the logger threads may be too, so no
            // exact count is possible.
            EXPECT_FALSE(brief->lines().empty());
        }
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        loggers.emplace_back([t] {
            for (int n = 0; n < kLinesEach; ++n) {
                __android_log_print(ANDROID_LOG_INFO, "T", "%d/%d", t, n);
            }
        });
    }
    for (auto& thread : loggers) {
        thread.join();
    }
    // Cleared only after the loggers have ended, so captures keep changing throughout, and before
    // the join, which would otherwise never return.
    logging = false;
    churn.join();
    host_log::setMinPrintPriority(previous);

    size_t fromLoggers = 0;
    for (const auto& line : whole.lines()) {
        // The ticks land in this capture as well, so only lines tagged "T" count: 4 threads times
        // 2000 lines, 8000 in all.
        fromLoggers += line.tag == "T" ? 1 : 0;
    }
    EXPECT_EQ(fromLoggers, static_cast<size_t>(kThreads * kLinesEach));
}

// A hook's owner may go as soon as the hook does: its destructor waits for a call still inside.
TEST(LineHookTest, GoesOnlyOnceNoCallIsInsideIt) {
    const int previous = host_log::setMinPrintPriority(ANDROID_LOG_SILENT);
    // Both flags are declared before the hook because its function refers to them.
    std::atomic<bool> inside{false};
    std::atomic<bool> left{false};
    auto hook = std::make_unique<host_log::ScopedLineHook>(
        [&](int, const std::string&, const std::string& text) {
            if (text != "held")
                return;
            inside = true;
            // Keeps the call inside the hook while the test thread destroys it. A destructor that
            // did not wait would return with left still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            left = true;
        });
    std::thread logger([] { __android_log_print(ANDROID_LOG_INFO, "T", "held"); });
    // Resetting earlier could remove the hook before the line reached it, and left would then
    // never be set.
    while (!inside.load()) {
        std::this_thread::yield();
    }
    hook.reset();
    EXPECT_TRUE(left.load());
    logger.join();
    host_log::setMinPrintPriority(previous);
}

}  // namespace
