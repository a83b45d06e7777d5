// The whole road, shortened: what the summary says, and the lines the library logs on the way.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <android/log.h>
#include <host/log_capture.h>
#include <program/EndToEnd.h>

namespace {

constexpr const char* kLibraryTag = "KORVA_AUDIO_SERVER";

bool logged(const host_log::LogCapture& capture, const char* tag, int priority,
            const std::string& text) {
    for (const auto& line : capture.lines()) {
        if (line.tag == tag && line.priority == priority && line.text == text)
            return true;
    }
    return false;
}

std::string tempPath(const char* name) {
    return testing::TempDir() + name + std::to_string(getpid()) + ".wav";
}

TEST(EndToEndTest, RunsTheWholeRoadAndTearsItDown) {
    host_log::LogCapture capture;
    arhost::RunOptions options;
    options.seconds = 0.1;
    options.wavPath = tempPath("e2e_");
    arhost::Summary s = arhost::runEndToEnd(options);

    std::ostringstream printed;
    arhost::printSummary(printed, s);
    ASSERT_TRUE(s.ok()) << printed.str();
    EXPECT_NE(std::string::npos, printed.str().find("result           OK")) << printed.str();

    EXPECT_TRUE(s.simulatedDevice);
    EXPECT_EQ(0, s.registerRet);
    EXPECT_EQ(0, s.sessionRet);
    EXPECT_EQ(10u, s.buffers);
    EXPECT_EQ(1u, s.device.ctrl_opened);
    EXPECT_EQ(1u, s.device.ctrl_closed);
    EXPECT_EQ(1u, s.device.data_opened);
    EXPECT_EQ(1u, s.device.data_closed);
    EXPECT_EQ(1u, s.device.params_acknowledged);
    EXPECT_EQ(10u * 1920, s.device.bytes_written);
    EXPECT_EQ(10u * 1920, s.device.bytes_read);
    EXPECT_TRUE(s.loopbackMatched());
    EXPECT_EQ(25u, s.device.upcalls);  // 3 opens and parameters, 20 buffers, 2 closes
    EXPECT_EQ(48000, s.client.lastSampleRate);
    EXPECT_EQ(3, s.client.lastChannelMask);
    EXPECT_EQ(1, s.client.lastAudioFormat);
    EXPECT_EQ(3u, s.client.postsSent);
    EXPECT_TRUE(s.callbackReleased);
    EXPECT_EQ(1u, s.deviceDeinits);
    EXPECT_EQ(1u, s.deviceCloses);

    // The library's own account of the road, in its words.
    const std::vector<std::pair<int, std::string>> expected = {
        {ANDROID_LOG_INFO,
         "CreateIAudioRemoteConnectDefault: Registered AIDL 1.0 service "
         "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/default, "
         "status=0"},
        {ANDROID_LOG_INFO,
         "funcname: registerSessionCallback, AudioRemoteConnect register callback start"},
        {ANDROID_LOG_INFO, "init register session start"},
        {ANDROID_LOG_INFO,
         "OpenCtrlSessionCB deviceId s******************1 serviceId a**********e "
         "type 0"},
        {ANDROID_LOG_DEBUG,
         "OpenCtrlSessionCB: openControlSession result 0 info {\"sessionId\":1}"},
        {ANDROID_LOG_INFO, "received notify open control session result"},
        {ANDROID_LOG_INFO, "SetParameterCB"},
        {ANDROID_LOG_INFO, "received notify set parameter result"},
        {ANDROID_LOG_INFO, "OpenDataSessionCB"},
        {ANDROID_LOG_INFO, "received notify open data session result"},
        {ANDROID_LOG_INFO, "CloseDataSessionCB"},
        {ANDROID_LOG_INFO, "CloseCtrlSessionCB"},
        {ANDROID_LOG_INFO, "BinderDied: AudioRemoteConnect BinderDied enter"},
        {ANDROID_LOG_INFO, "unregisterHidlDeathRecipient: AudioRemoteConnect aidl death start"},
        {ANDROID_LOG_INFO, "unInitModule: AudioRemoteConnect uninit enter;"},
    };
    for (const auto& line : expected) {
        EXPECT_TRUE(logged(capture, kLibraryTag, line.first, line.second)) << line.second;
    }
    // A clean road has no error from the library.
    for (const auto& line : capture.lines()) {
        if (line.tag == kLibraryTag) {
            EXPECT_LT(line.priority, ANDROID_LOG_ERROR) << line.text;
        }
    }
    // The device logs every result it was told.
    EXPECT_TRUE(logged(capture, "SIM_REMOTE_AUDIO", ANDROID_LOG_INFO,
                       "notify open control session result: sessionId 1 optRet 0"));
    EXPECT_TRUE(logged(capture, "SIM_REMOTE_AUDIO", ANDROID_LOG_INFO,
                       "notify set parameter result: sessionId 1 seqnum 1 optRet 0"));
    EXPECT_TRUE(logged(capture, "SIM_REMOTE_AUDIO", ANDROID_LOG_INFO,
                       "notify open data session result: sessionId 2 optRet 0"));

    // The WAV file holds exactly what the client received, behind a 44-byte header.
    std::ifstream wav(options.wavPath, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(wav)),
                            std::istreambuf_iterator<char>());
    ASSERT_EQ(44u + 10 * 1920, bytes.size());
    EXPECT_EQ("RIFF", std::string(bytes.data(), 4));
    EXPECT_EQ("WAVE", std::string(bytes.data() + 8, 4));
    EXPECT_EQ("data", std::string(bytes.data() + 36, 4));
    std::remove(options.wavPath.c_str());
}

TEST(EndToEndTest, AClientThatRefusesOpensFailsTheRunButTheTeardownStillRuns) {
    host_log::LogCapture capture;
    arhost::RunOptions options;
    options.seconds = 0.1;
    options.clientRefusesOpens = -5;
    arhost::Summary s = arhost::runEndToEnd(options);

    EXPECT_FALSE(s.ok());
    EXPECT_EQ(0, s.registerRet);
    EXPECT_EQ(0, s.sessionRet);
    EXPECT_TRUE(s.sessionEnded);
    EXPECT_EQ(1u, s.device.sessions_failed);
    EXPECT_STREQ("control session refused: -1", s.device.last_failure);
    EXPECT_EQ(0u, s.device.buffers_written);
    EXPECT_FALSE(s.loopbackMatched());
    EXPECT_EQ(1u, s.client.refusedOpens);
    // The refusal reaches the library as a failed open, and the rest of the life is normal.
    EXPECT_TRUE(logged(capture, kLibraryTag, ANDROID_LOG_DEBUG,
                       "OpenCtrlSessionCB: openControlSession result -5 info "));
    EXPECT_TRUE(s.callbackReleased);
    EXPECT_EQ(1u, s.deviceDeinits);
    EXPECT_EQ(1u, s.deviceCloses);
    EXPECT_TRUE(logged(capture, kLibraryTag, ANDROID_LOG_INFO,
                       "unInitModule: AudioRemoteConnect uninit enter;"));
}

TEST(EndToEndTest, ALibraryThatCannotBeLoadedIsReported) {
    arhost::RunOptions options;
    options.seconds = 0.1;
    options.libraryPath = "/nonexistent/audioremote.connect.default-impl.so";
    arhost::Summary s = arhost::runEndToEnd(options);
    EXPECT_FALSE(s.serviceUp);
    ASSERT_EQ(1u, s.failures.size());
    EXPECT_NE(std::string::npos, s.failures[0].find("cannot load")) << s.failures[0];
}

}  // namespace
