// The whole road, shortened: what the summary says, and the lines the library logs on the way.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <android/log.h>
#include <host/log_capture.h>
#include <program/EndToEnd.h>
#include <trace/TraceWriter.h>

namespace {

// Calls arhost::runEndToEnd with different options and checks the Summary it returns against
// independent evidence: the captured log, the printed text, and the WAV and trace files. Two tests
// keep the client in this process and run fast, one with a client that accepts and one with a
// client that refuses; a third names a library that does not exist. The parameterised test starts
// the client as a process of its own and reads the trace of both processes back. A LogCapture is
// constructed before the run whose lines it is asked for.
constexpr const char* kLibraryTag = "KORVA_AUDIO_SERVER";

// Tag, priority and the whole text must all match, so a line logged at another level or with
// anything added is not found. Neither the position nor the number of matches is looked at.
bool logged(const host_log::LogCapture& capture, const char* tag, int priority,
            const std::string& text) {
    for (const auto& line : capture.lines()) {
        if (line.tag == tag && line.priority == priority && line.text == text)
            return true;
    }
    return false;
}

// The process id in the name keeps test processes running at the same time off each other's files:
// "e2e_" in process 1234 gives e2e_1234.wav in the test folder.
std::string tempPath(const char* name, const char* suffix = ".wav") {
    return testing::TempDir() + name + std::to_string(getpid()) + suffix;
}

// Matches a complete line by asking for a newline on both sides, so a longer line that merely
// contains the text does not count. The very first line of the output has no newline before it and
// cannot be found this way.
bool hasLine(const std::string& printed, const std::string& line) {
    return printed.find("\n" + line + "\n") != std::string::npos;
}

TEST(EndToEndTest, RunsTheWholeRoadAndTearsItDown) {
    host_log::LogCapture capture;
    arhost::RunOptions options;
    // The figures below follow from this: 0.1 seconds at 10 ms a buffer is 10 buffers, and at 1920
    // bytes each that makes 19200 bytes in each direction.
    options.seconds = 0.1;
    options.inProcess = true;
    options.fast = true;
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
    // The results of the control open, the parameters and the data open. The session registration
    // is also posted but is not part of this count.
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
    // Each line is looked up on its own, so this proves that the steps were logged, not that they
    // came in the order of the table.
    for (const auto& line : expected) {
        EXPECT_TRUE(logged(capture, kLibraryTag, line.first, line.second)) << line.second;
    }
    // A clean road has no error from the library.
    for (const auto& line : capture.lines()) {
        if (line.tag == kLibraryTag) {
            // Log priorities rise with severity, so debug, info and warning lines pass and
            // anything from error upwards fails.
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
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    std::vector<char> bytes((std::istreambuf_iterator<char>(wav)),
                            std::istreambuf_iterator<char>());
    ASSERT_EQ(44u + 10 * 1920, bytes.size());
    EXPECT_EQ("RIFF", std::string(bytes.data(), 4));
    EXPECT_EQ("WAVE", std::string(bytes.data() + 8, 4));
    // With a plain 16-byte format chunk the data tag sits at offset 36 and its size at 40, which
    // puts the first sample at 44.
    EXPECT_EQ("data", std::string(bytes.data() + 36, 4));
    std::remove(options.wavPath.c_str());
}

TEST(EndToEndTest, AClientThatRefusesOpensFailsTheRunButTheTeardownStillRuns) {
    host_log::LogCapture capture;
    arhost::RunOptions options;
    options.seconds = 0.1;
    options.inProcess = true;
    options.fast = true;
    // The client turns down opens with this code, while registering the callback and the session
    // still succeeds. The run therefore fails only once the device tries to open its control
    // session.
    options.clientRefusesOpens = -5;
    arhost::Summary s = arhost::runEndToEnd(options);

    EXPECT_FALSE(s.ok());
    EXPECT_EQ(0, s.registerRet);
    EXPECT_EQ(0, s.sessionRet);
    EXPECT_TRUE(s.sessionEnded);
    EXPECT_EQ(1u, s.device.sessions_failed);
    // The device is told -1, not the client's -5; the client's own code shows up in the library's
    // log line checked below.
    EXPECT_STREQ("control session refused: -1", s.device.last_failure);
    EXPECT_EQ(0u, s.device.buffers_written);
    EXPECT_FALSE(s.loopbackMatched());
    // One refusal, not two: after the control session is refused, the data session is never asked
    // for.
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
    // The run stops at the load, so no follow-on failures from later steps join the list. ASSERT
    // is needed because the next line indexes the first entry.
    ASSERT_EQ(1u, s.failures.size());
    EXPECT_NE(std::string::npos, s.failures[0].find("cannot load")) << s.failures[0];
}

// The main job as the device lives it: the client is a process of its own, every stream plays
// at cadence, and the client dies by SIGKILL. Timings are figures here, never checked.
class TwoProcessRun : public testing::TestWithParam<uint32_t> {};

TEST_P(TwoProcessRun, StreamsAtCadenceAndTheServiceTearsDownTheKilledClient) {
    const uint32_t streams = GetParam();
    // 0.2 seconds at 10 ms a buffer is 20 buffers per stream, so the totals are 20 for one stream
    // and 80 for four.
    const uint32_t total = 20 * streams;
    arhost::RunOptions options;
    options.seconds = 0.2;
    options.streams = streams;
    options.clientProgram = AR_CLIENT_PROGRAM;
    options.wavPath = tempPath("e2e_two_");
    options.tracePath = tempPath("e2e_trace_", ".json");
    arhost::Summary s = arhost::runEndToEnd(options);

    std::ostringstream out;
    arhost::printSummary(out, s);
    const std::string printed = out.str();
    ASSERT_TRUE(s.ok()) << printed;
    // Shows that the client did not run inside the test's own process, which is the one hosting
    // the service.
    EXPECT_NE(s.clientPid, getpid());
    EXPECT_GT(s.clientPid, 0);
    EXPECT_GT(s.hostPeakRssKb, 0);
    EXPECT_GT(s.clientPeakRssKb, 0);

    const std::string plural = streams == 1 ? " stream" : " streams";
    // These lines depend only on the number of streams and can be compared whole. The ones after
    // the loop hold process ids, memory sizes or timings, so only their fixed parts are searched
    // for.
    for (const std::string& line : {
             "mode             two processes, at cadence (one 1920-byte buffer every 10 ms per "
             "stream), " +
                 std::to_string(streams) + plural,
             std::string(
                 "client           callback registration ret 0, session registration ret 0"),
             "loopback         match (" + std::to_string(total) + " of " + std::to_string(total) +
                 " buffers byte for byte)",
             std::string("teardown         client process killed by SIGKILL; the service saw its "
                         "death yes, device deinit yes, closed yes"),
             std::string("result           OK"),
         }) {
        EXPECT_TRUE(hasLine(printed, line)) << line << "\n" << printed;
    }
    EXPECT_NE(printed.find("processes        service host pid " + std::to_string(getpid()) +
                           " peak RSS "),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(", client pid " + std::to_string(s.clientPid) + " peak RSS "),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(" over " + std::to_string(total) + " buffers (write start to read end)"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("\ndeadline misses  "), std::string::npos) << printed;
    EXPECT_NE(printed.find(" of " + std::to_string(total) + " buffers (a write or read that took"),
              std::string::npos)
        << printed;
    ASSERT_EQ(streams, s.stream.streams.size());
    for (const arhost::StreamResult& r : s.stream.streams) {
        const std::string line =
            "  per stream     " + r.serviceId + ": match (20 of 20 buffers byte for byte)";
        EXPECT_TRUE(hasLine(printed, line)) << line << "\n" << printed;
    }

    // The client process wrote everything it received, one file per stream.
    for (uint32_t i = 1; i <= streams; ++i) {
        // Cuts off the four characters of ".wav" so that the number can go before the suffix. Four
        // streams give files ending in -1.wav to -4.wav, while a single stream keeps the given
        // name unchanged.
        const std::string base = options.wavPath.substr(0, options.wavPath.size() - 4);
        const std::string file =
            streams == 1 ? options.wavPath : base + "-" + std::to_string(i) + ".wav";
        std::ifstream wav(file, std::ios::binary);
        wav.seekg(0, std::ios::end);
        // 20 buffers of 1920 bytes behind the header make 38444 bytes. For a file that could not
        // be opened tellg gives -1, which cannot equal that after the cast, so a missing file
        // fails here as well.
        EXPECT_EQ(44 + 20 * 1920, static_cast<uint32_t>(wav.tellg())) << file;
        std::remove(file.c_str());
    }

    // The trace, read back: both processes, every slice a begin and an end on one thread.
    Json::Value events;
    std::string error;
    ASSERT_TRUE(arhost::TraceWriter::read(options.tracePath, &events, &error)) << error;
    std::remove(options.tracePath.c_str());
    // Slices nest within a thread, so each thread gets its own stack of begun names. B outer, B
    // inner, E inner, E outer leaves it empty; ending outer first would not match the name on top.
    std::map<std::pair<int, int>, std::vector<std::string>> open;  // by pid and thread
    std::map<std::pair<int, std::string>, uint32_t> slices;        // by pid and name
    std::map<std::string, uint32_t> instants;
    std::set<int> pids;
    uint32_t counters = 0;
    for (const Json::Value& e : events) {
        const std::string phase = e["ph"].asString();
        const std::string name = e["name"].asString();
        const int pid = e["pid"].asInt();
        pids.insert(pid);
        // Also creates an empty stack for a thread that has only instants or counters, which
        // passes the check after the loop.
        std::vector<std::string>& stack = open[{pid, e["tid"].asInt()}];
        if (phase == "B") {
            stack.push_back(name);
        } else if (phase == "E") {
            // Has to stop the test, because back() and pop_back() on an empty vector are
            // undefined.
            ASSERT_FALSE(stack.empty()) << "an end without a begin: " << name;
            EXPECT_EQ(stack.back(), name);
            stack.pop_back();
            // Counted at the end event, so a slice that was begun but never finished is missing
            // from the totals.
            slices[{pid, name}]++;
        } else if (phase == "i") {
            instants[name]++;
        } else if (phase == "C") {
            counters++;
        }
    }
    for (const auto& thread : open)
        EXPECT_TRUE(thread.second.empty()) << "a slice never ended on " << thread.first.second;
    // Comparing the whole set catches both a process that left no events and events from a process
    // that should not be there.
    EXPECT_EQ((std::set<int>{getpid(), s.clientPid}), pids);

    const int host = getpid();
    const int client = s.clientPid;
    const std::vector<std::pair<std::pair<int, std::string>, uint32_t>> expected = {
        // The device's upcalls into the library, in the service host.
        {{host, "open_ctrl_session_cb"}, streams},
        {{host, "set_parameter_cb"}, streams},
        {{host, "open_data_session_cb"}, streams},
        {{host, "write_stream_buffer_cb"}, total},
        {{host, "read_stream_buffer_cb"}, total},
        {{host, "close_data_session_cb"}, streams},
        {{host, "close_ctrl_session_cb"}, streams},
        // The library's calls into the device, on the service host's binder threads.
        {{host, "register session"}, streams},
        {{host, "notify open control session result"}, streams},
        {{host, "notify set parameter result"}, streams},
        {{host, "notify open data session result"}, streams},
        {{host, "deinit"}, 1},
        {{host, "close"}, 1},
        // The library's upcalls into the client, and the client's posts, in the client.
        {{client, "sendMsg 60001"}, streams},
        {{client, "writeStreamBuffer"}, total},
        {{client, "readStreamBuffer"}, total},
        {{client, "postMsg 40004"}, streams},
        {{client, "postMsg 40001"}, streams},
        {{client, "postMsg 40002"}, streams},
        {{client, "postMsg 40003"}, streams},
    };
    for (const auto& want : expected) {
        // Indexing with a name that never occurred yields 0, so a missing slice shows up as a
        // wrong count. Slices outside the table are not checked.
        EXPECT_EQ(want.second, slices[want.first])
            << want.first.second << " in pid " << want.first.first;
    }
    for (const char* step : {"control session opened", "parameters set", "data session opened",
                             "data session closed", "control session closed"}) {
        EXPECT_EQ(streams, instants[step]) << step;
    }
    // These happen once whatever the number of streams, since a single client and a single device
    // carry them all.
    for (const char* step : {"client killed", "service saw the client die", "device closed"})
        EXPECT_EQ(1u, instants[step]) << step;
    EXPECT_EQ(total, counters);  // one round-trip figure per buffer
}

// One stream covers the singular wording and the unnumbered WAV file; four cover the plural, the
// numbered files and streams running side by side.
INSTANTIATE_TEST_SUITE_P(Streams, TwoProcessRun, testing::Values(1u, 4u));

}  // namespace
