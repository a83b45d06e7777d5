// Which lines the print filter lets through to stderr.
#include <android/log.h>
#include <gtest/gtest.h>

#include <host/log_capture.h>

#include <memory>
#include <string>

#include "PrintFilter.h"
#include "StderrPipe.h"

namespace {

constexpr const char* kOurs = "KORVA_AUDIO_SERVER";
constexpr const char* kOther = "other";

TEST(PrintFilterTest, ParsesLogcatFilterForms) {
    const struct {
        const char* filterText;
        const char* tag;
        int priority;
        bool printed;
    } cases[] = {
        // No filter: debug and up.
        {nullptr, kOther, ANDROID_LOG_DEBUG, true},
        {nullptr, kOther, ANDROID_LOG_VERBOSE, false},
        {"", kOther, ANDROID_LOG_DEBUG, true},
        {"   ", kOther, ANDROID_LOG_VERBOSE, false},
        // A default level for every tag.
        {"*:w", kOther, ANDROID_LOG_INFO, false},
        {"*:w", kOther, ANDROID_LOG_WARN, true},
        {"*:v", kOther, ANDROID_LOG_VERBOSE, true},
        {"*:E", kOurs, ANDROID_LOG_WARN, false},
        {"*:f", kOurs, ANDROID_LOG_FATAL, true},
        {"*:s", kOurs, ANDROID_LOG_FATAL, false},
        // A tag of its own beside a silent default, in either order and with extra blanks.
        {"KORVA_AUDIO_SERVER:d *:s", kOurs, ANDROID_LOG_DEBUG, true},
        {"KORVA_AUDIO_SERVER:d *:s", kOurs, ANDROID_LOG_VERBOSE, false},
        {"KORVA_AUDIO_SERVER:d *:s", kOther, ANDROID_LOG_FATAL, false},
        {" *:s \t KORVA_AUDIO_SERVER:i ", kOurs, ANDROID_LOG_INFO, true},
        {"KORVA_AUDIO_SERVER:s *:v", kOurs, ANDROID_LOG_FATAL, false},
        {"KORVA_AUDIO_SERVER:s *:v", kOther, ANDROID_LOG_VERBOSE, true},
        // Tag prefixes do not match.
        {"KORVA:s", kOurs, ANDROID_LOG_INFO, true},
        // A tag without a level means verbose; the last entry for a tag wins.
        {"KORVA_AUDIO_SERVER *:s", kOurs, ANDROID_LOG_VERBOSE, true},
        {"KORVA_AUDIO_SERVER:e KORVA_AUDIO_SERVER:i", kOurs, ANDROID_LOG_INFO, true},
        // Malformed entries are skipped and the rest still applies.
        {"*:x", kOther, ANDROID_LOG_DEBUG, true},
        {"*:ww", kOther, ANDROID_LOG_DEBUG, true},
        {"*: :e *:w", kOther, ANDROID_LOG_INFO, false},
        {"*:", kOther, ANDROID_LOG_DEBUG, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("filter \"") + (c.filterText ? c.filterText : "(null)") +
                     "\" tag " + c.tag + " priority " + std::to_string(c.priority));
        EXPECT_EQ(host_log::parsePrintFilter(c.filterText).prints(c.priority, c.tag), c.printed);
    }
}

TEST(PrintFilterTest, MinPrintPriorityOverridesAndRestores) {
    StderrPipe pipe;
    const int original = host_log::setMinPrintPriority(ANDROID_LOG_WARN);
    EXPECT_EQ(original, ANDROID_LOG_DEFAULT);
    __android_log_print(ANDROID_LOG_INFO, kOurs, "dropped info");
    __android_log_print(ANDROID_LOG_WARN, kOurs, "printed warn");
    EXPECT_EQ(host_log::setMinPrintPriority(ANDROID_LOG_SILENT), ANDROID_LOG_WARN);
    __android_log_print(ANDROID_LOG_FATAL, kOurs, "dropped fatal");
    EXPECT_EQ(host_log::setMinPrintPriority(original), ANDROID_LOG_SILENT);
    // Back to the default filter: debug and up.
    __android_log_print(ANDROID_LOG_VERBOSE, kOurs, "dropped verbose");
    __android_log_print(ANDROID_LOG_DEBUG, kOurs, "printed debug");
    const std::string text = pipe.finish();
    EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
    EXPECT_NE(text.find("printed warn"), std::string::npos) << text;
    EXPECT_NE(text.find("printed debug"), std::string::npos) << text;
}

// A caller skips the arguments of a line is_loggable refuses, so it must never refuse a line
// that would be printed or captured.
TEST(PrintFilterTest, IsLoggableAgreesWithWhatIsPrintedOrCaptured) {
    const struct {
        int minPrint;  // ANDROID_LOG_DEFAULT: the default filter, debug and up
        bool capturing;
        int priority;
        bool loggable;
    } cases[] = {
        {ANDROID_LOG_DEFAULT, false, ANDROID_LOG_VERBOSE, false},
        {ANDROID_LOG_DEFAULT, false, ANDROID_LOG_DEBUG, true},
        {ANDROID_LOG_WARN, false, ANDROID_LOG_INFO, false},
        {ANDROID_LOG_WARN, false, ANDROID_LOG_ERROR, true},
        {ANDROID_LOG_SILENT, false, ANDROID_LOG_FATAL, false},
        // A live capture sees every line, whatever the filter.
        {ANDROID_LOG_SILENT, true, ANDROID_LOG_VERBOSE, true},
        {ANDROID_LOG_WARN, true, ANDROID_LOG_INFO, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("min print " + std::to_string(c.minPrint) + (c.capturing ? " capturing" : "") +
                     " priority " + std::to_string(c.priority));
        const int previous = host_log::setMinPrintPriority(c.minPrint);
        std::unique_ptr<host_log::LogCapture> capture;
        if (c.capturing) {
            capture = std::make_unique<host_log::LogCapture>();
        }
        // The caller's default never widens or narrows the host's own filter.
        for (int defaultPriority : {ANDROID_LOG_VERBOSE, ANDROID_LOG_SILENT}) {
            EXPECT_EQ(__android_log_is_loggable(c.priority, kOurs, defaultPriority) != 0,
                      c.loggable);
        }
        StderrPipe pipe;
        __android_log_print(c.priority, kOurs, "probe");
        const bool printed = pipe.finish().find("probe") != std::string::npos;
        const bool captured = capture != nullptr && capture->contains(c.priority, "probe");
        EXPECT_EQ(printed || captured, c.loggable);
        capture.reset();
        host_log::setMinPrintPriority(previous);
    }
    // A null tag counts as empty, as when printing.
    EXPECT_NE(__android_log_is_loggable(ANDROID_LOG_ERROR, nullptr, ANDROID_LOG_VERBOSE), 0);
}

}  // namespace
