// Runs with ANDROID_LOG_TAGS="KORVA_AUDIO_SERVER:i  *:s" (see CMakeLists.txt).
#include <android/log.h>
#include <gtest/gtest.h>

#include <host/log_capture.h>

#include "StderrPipe.h"

namespace {

// Logs under a tag the filter names and under one it does not, then compares what reached stderr
// with what a capture recorded.
TEST(LogEnvironmentTest, FilterFromTheEnvironmentDecidesWhatIsPrinted) {
    host_log::LogCapture capture;
    StderrPipe pipe;
    __android_log_print(ANDROID_LOG_DEBUG, "KORVA_AUDIO_SERVER", "dropped debug");
    __android_log_print(ANDROID_LOG_INFO, "KORVA_AUDIO_SERVER", "printed info");
    // Even a fatal line goes unprinted, since *:s silences tags without an entry of their own.
    __android_log_print(ANDROID_LOG_FATAL, "other", "dropped fatal");
    const std::string text = pipe.finish();
    EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
    EXPECT_NE(text.find("printed info"), std::string::npos) << text;
    // The capture still sees what the filter drops.
    EXPECT_TRUE(capture.contains(ANDROID_LOG_DEBUG, "dropped debug"));
    EXPECT_TRUE(capture.contains(ANDROID_LOG_FATAL, "dropped fatal"));
}

}  // namespace
