// What a logged line looks like on stderr.
#include <android/log.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <host/log_capture.h>

#include "StderrPipe.h"

namespace {

// Checks the printed form of log lines by sending stderr through a StderrPipe and taking the lines
// apart again with parseLine, which fills a ParsedLine or rejects the shape. Tests finish the pipe
// before they look at the text, as this restores stderr and collects everything written. The
// fixture lowers the print threshold so that every priority gets through, and restores it
// afterwards. The last test needs a process of its own, because it logs while that process is
// exiting.
struct ParsedLine {
    int pid = 0;
    int tid = 0;
    char letter = 0;
    std::string tag;
    std::string message;
};

// Reads "MM-DD HH:MM:SS.mmm  PID  TID P TAG: message"; false when the line has another shape.
bool parseLine(const std::string& line, ParsedLine* out) {
    // A 'd' stands for any digit and the other characters for themselves. The length is 19,
    // counting the final space but not the terminating zero.
    static const char kStampShape[] = "dd-dd dd:dd:dd.ddd ";
    const size_t stampLength = sizeof kStampShape - 1;
    if (line.size() < stampLength) {
        return false;
    }
    for (size_t i = 0; i < stampLength; ++i) {
        const bool digit = isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (kStampShape[i] == 'd' ? !digit : line[i] != kStampShape[i]) {
            return false;
        }
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The shape alone would let month 13 or hour 24 through. Second 60 is allowed for a leap
    // second.
    if (sscanf(line.c_str(), "%2d-%2d %2d:%2d:%2d", &month, &day, &hour, &minute, &second) != 5 ||
        month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    int consumed = 0;
    // %d skips the padding before the numbers. %n stores how many characters were read but does
    // not count as a conversion, so success is 3 and not 4.
    if (sscanf(line.c_str() + stampLength, "%d %d %c%n", &out->pid, &out->tid, &out->letter,
               &consumed) != 3) {
        return false;
    }
    // One past the space after the letter. If "  123   456 I T: hi" follows the stamp, consumed is
    // 13 and the tag starts at 19 + 13 + 1 = 33.
    const size_t tagStart = stampLength + static_cast<size_t>(consumed) + 1;
    // The length is tested first so that the index after it stays inside the line.
    if (tagStart > line.size() || line[tagStart - 1] != ' ' ||
        std::string("VDIWEF?").find(out->letter) == std::string::npos) {
        return false;
    }
    // The first ": " ends the tag, so a message may contain another one but a tag may not. An
    // empty tag is accepted: the separator then stands right at tagStart.
    const size_t separator = line.find(": ", tagStart);
    if (separator == std::string::npos) {
        return false;
    }
    out->tag = line.substr(tagStart, separator - tagStart);
    out->message = line.substr(separator + 2);
    return true;
}

class LogLineTest : public ::testing::Test {
  protected:
    void SetUp() override { mPrevious = host_log::setMinPrintPriority(ANDROID_LOG_VERBOSE); }
    void TearDown() override { host_log::setMinPrintPriority(mPrevious); }

  private:
    int mPrevious = ANDROID_LOG_DEFAULT;
};

TEST_F(LogLineTest, EachPriorityPrintsOneThreadtimeLineWithItsLetter) {
    const struct {
        int priority;
        char letter;
    } cases[] = {
        {ANDROID_LOG_VERBOSE, 'V'}, {ANDROID_LOG_DEBUG, 'D'}, {ANDROID_LOG_INFO, 'I'},
        {ANDROID_LOG_WARN, 'W'},    {ANDROID_LOG_ERROR, 'E'}, {ANDROID_LOG_FATAL, 'F'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        // One pipe per case, so each must yield exactly one line.
        StderrPipe pipe;
        __android_log_print(c.priority, "KORVA_AUDIO_SERVER", "%s value %d;", "open", -7);
        const auto lines = pipe.finishLines();
        ASSERT_EQ(lines.size(), 1u);
        ParsedLine parsed;
        ASSERT_TRUE(parseLine(lines[0], &parsed)) << lines[0];
        EXPECT_EQ(parsed.pid, getpid());
        // The kernel's thread id, taken on the thread that logged.
        EXPECT_EQ(parsed.tid, static_cast<int>(syscall(SYS_gettid)));
        EXPECT_EQ(parsed.letter, c.letter);
        EXPECT_EQ(parsed.tag, "KORVA_AUDIO_SERVER");
        EXPECT_EQ(parsed.message, "open value -7;");
    }
}

TEST_F(LogLineTest, NullTagFormatAndTextCountAsEmpty) {
    StderrPipe pipe;
    __android_log_print(ANDROID_LOG_INFO, nullptr, "no tag");
    __android_log_print(ANDROID_LOG_INFO, "T", nullptr);
    __android_log_write(ANDROID_LOG_INFO, nullptr, nullptr);
    // __android_log_write takes finished text, not a format, so the %d must come out unchanged.
    __android_log_write(ANDROID_LOG_INFO, "T", "written as is %d");
    const auto lines = pipe.finishLines();
    ASSERT_EQ(lines.size(), 4u);
    const std::pair<const char*, const char*> expected[] = {
        {"", "no tag"}, {"T", ""}, {"", ""}, {"T", "written as is %d"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        ParsedLine parsed;
        ASSERT_TRUE(parseLine(lines[i], &parsed)) << lines[i];
        EXPECT_EQ(parsed.tag, expected[i].first);
        EXPECT_EQ(parsed.message, expected[i].second);
    }
}

TEST_F(LogLineTest, LongMessagesAreKeptWholeAndOnlyHugeOnesCut) {
    const std::string ordinary(2000, 'a');
    // 23000 characters, far beyond one pipe write. The change from b to c lies at 3000, and the
    // cut has to fall somewhere after it.
    const std::string huge = std::string(3000, 'b') + std::string(20000, 'c');
    StderrPipe pipe;
    __android_log_print(ANDROID_LOG_INFO, "T", "%s", ordinary.c_str());
    __android_log_print(ANDROID_LOG_INFO, "T", "%s", huge.c_str());
    __android_log_write(ANDROID_LOG_INFO, "T", huge.c_str());
    const auto lines = pipe.finishLines();
    ASSERT_EQ(lines.size(), 3u);
    ParsedLine parsed;
    ASSERT_TRUE(parseLine(lines[0], &parsed));
    EXPECT_EQ(parsed.message, ordinary);
    for (size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(parseLine(lines[i], &parsed));
        // The 1 is the newline that finishLines removed. A pipe write of up to PIPE_BUF bytes is
        // atomic, so a line within this limit cannot be split by other writers.
        EXPECT_LE(lines[i].size() + 1, static_cast<size_t>(PIPE_BUF));
        EXPECT_GT(parsed.message.size(), 3000u);
        // What is kept must be the unchanged beginning of the text, with nothing added at the cut.
        EXPECT_EQ(huge.compare(0, parsed.message.size(), parsed.message), 0);
    }
}

TEST_F(LogLineTest, LinesFromManyThreadsNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 250;
    // All 2000 messages, 8 threads times 250 lines. Threads finish in no fixed order, so the
    // comparison is between sets.
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int n = 0; n < kLinesEach; ++n) {
            // Long enough that a line split over several writes would show.
            expected.insert("thread " + std::to_string(t) + " line " + std::to_string(n) + " " +
                            std::string(300, static_cast<char>('a' + t)));
        }
    }
    StderrPipe pipe;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string padding(300, static_cast<char>('a' + t));
            for (int n = 0; n < kLinesEach; ++n) {
                __android_log_print(ANDROID_LOG_INFO, "T", "thread %d line %d %s", t, n,
                                    padding.c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::string> seen;
    for (const auto& line : pipe.finishLines()) {
        ParsedLine parsed;
        ASSERT_TRUE(parseLine(line, &parsed)) << line;
        // A line mixed from two writers either fails to parse or gives a message that is not in
        // the set.
        EXPECT_TRUE(expected.count(parsed.message)) << parsed.message;
        seen.insert(parsed.message);
    }
    EXPECT_EQ(seen, expected);
}

// Another library's static destructor may log, and capture, after the logger's own statics
// would be gone.
TEST(LogAtExitTest, LoggingFromAStaticDestructorStillWorks) {
    // The statement runs in a child process, so its exit, its environment change and its print
    // threshold do not touch the other tests.
    EXPECT_EXIT(
        {
            struct LogsWhenDestroyed {
                ~LogsWhenDestroyed() {
                    host_log::LogCapture capture;
                    __android_log_print(ANDROID_LOG_ERROR, "T", "logged during exit");
                    // The second line is printed only if a capture made this late still works; the
                    // expected output asks for both texts in this order.
                    if (capture.contains(ANDROID_LOG_ERROR, "logged during exit")) {
                        __android_log_print(ANDROID_LOG_ERROR, "T", "and captured");
                    }
                }
            };
            // Built before the logger's first use, so destroyed after the logger's statics.
            static LogsWhenDestroyed lateLogger;
            // A per-tag filter gives the filter state something to lose.
            setenv("ANDROID_LOG_TAGS", "T:d *:w", 1);
            host_log::setMinPrintPriority(ANDROID_LOG_DEFAULT);
            {
                host_log::LogCapture capture;
                __android_log_print(ANDROID_LOG_ERROR, "T", "first use");
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "logged during exit(.|\n)*and captured");
}

}  // namespace
