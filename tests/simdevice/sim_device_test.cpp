// The simulated device against scripted upcalls: the road it runs, how it ends a session the
// library answers with a failure, and that every way of stopping it ends its thread.
#include <malloc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <audio_remote_hw_device.h>
#include <hardware/hardware.h>
#include <host/module_registry.h>
#include <simdevice/sim_device.h>

#ifdef AR_TEST_SANITIZER_ALLOCATOR
// The sanitizer runtimes' count of the heap in use; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// What the scripted library answers. A result left empty is never posted.
struct Script {
    // The defaults script a session that succeeds: both ids are positive and each result is 0. The
    // cases further down build a Script by position, so the order of these fields matters.
    int ctrlId = 7;
    std::optional<int> ctrlResult = 0;
    std::optional<int> paramResult = 0;
    int dataId = 8;
    std::optional<int> dataResult = 0;
    enum class Read { Loopback, Corrupt, Short, Nothing } read = Read::Loopback;
};

// Shared by the test's thread and the thread that makes the upcalls. The mutex guards calls,
// written and nextRead. The tests set script before they register a session, because the upcalls
// consult it while the session runs.
struct Recorder {
    std::mutex mutex;
    Script script;
    audio_remote_hw_device* dev = nullptr;
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> written;
    // Index into written of the buffer that the next read hands back, oldest first. It has to go
    // back to 0 whenever written is cleared.
    size_t nextRead = 0;

    // Takes and releases the lock itself, so writeStream and readStream call it before they lock.
    // std::mutex is not recursive, and calling this with the lock held would lock it twice.
    void record(std::string call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
    }
    // Returns a copy, so a test can compare the calls while the session's thread may still append
    // to them.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// The upcalls are plain function pointers without a context argument, so they reach the running
// test's recorder through this pointer. SetUp sets it before it installs them, and TearDown clears
// it only after the device is closed.
Recorder* gRec = nullptr;

// The results are posted from inside the upcall, before the id reaches the device: a client
// may well answer that fast.
int openCtrl(const char*, const char*, int) {
    gRec->record("openCtrl");
    // With an empty result nothing is posted, and the session waits until its notify timeout runs
    // out or it is stopped. The id is still returned below.
    if (gRec->script.ctrlResult) {
        gRec->dev->notify_open_control_session_result(gRec->script.ctrlId,
                                                      *gRec->script.ctrlResult);
    }
    return gRec->script.ctrlId;
}

void closeCtrl(const char*, const char*, int sessionId, int) {
    gRec->record("closeCtrl " + std::to_string(sessionId));
}

void setParameter(const char*, const char*, int sessionId, int, audio_parameter_profile p) {
    gRec->record("setParameter " + std::to_string(sessionId) + " " + std::to_string(p.sampleRate) +
                 " " + std::to_string(p.channelMask) + " " + std::to_string(p.audioFormat));
    if (gRec->script.paramResult) {
        // Posted under the id the device passed in, so a device that mixed up its session ids
        // would get the result for the wrong one.
        gRec->dev->notify_set_parameter_result(sessionId, 1, *gRec->script.paramResult);
    }
}

int openData(const char*, const char*, int) {
    gRec->record("openData");
    if (gRec->script.dataResult) {
        gRec->dev->notify_open_data_session_result(gRec->script.dataId, *gRec->script.dataResult);
    }
    return gRec->script.dataId;
}

void closeData(const char*, const char*, int sessionId, int) {
    gRec->record("closeData " + std::to_string(sessionId));
}

void writeStream(const char*, const char*, int sessionId, virtual_stream_data s) {
    gRec->record("write " + std::to_string(sessionId) + " " + std::to_string(s.len));
    std::lock_guard<std::mutex> lock(gRec->mutex);
    // The bytes are copied because readStream hands them back in a later upcall.
    gRec->written.emplace_back(s.data, s.data + s.len);
}

int readStream(const char*, const char*, int sessionId, virtual_stream_data s) {
    gRec->record("read " + std::to_string(sessionId) + " " + std::to_string(s.len));
    std::lock_guard<std::mutex> lock(gRec->mutex);
    // Returning 0 means no bytes. Nothing is tested before nextRead moves, so this script leaves
    // the queue as it was.
    if (gRec->nextRead >= gRec->written.size() || gRec->script.read == Script::Read::Nothing)
        return 0;
    std::vector<uint8_t> bytes = gRec->written[gRec->nextRead++];
    // One flipped bit in the middle is the smallest change the comparison has to notice: for 1920
    // bytes it is the lowest bit of byte 960. Short keeps the bytes right but returns 1919 of
    // them.
    if (gRec->script.read == Script::Read::Corrupt)
        bytes[bytes.size() / 2] ^= 0x01;
    if (gRec->script.read == Script::Read::Short)
        bytes.pop_back();
    // Never copies more than the caller's buffer holds, even if the stored buffer is longer than
    // this read.
    size_t n = std::min<size_t>(bytes.size(), s.len);
    std::memcpy(s.data, bytes.data(), n);
    return static_cast<int>(n);
}

class SimDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gRec = &mRec;
        // The search path has to be set before the lookup below, which loads the module by its
        // class and name.
        host_hw::setModuleSearchPath(AR_TEST_MODULE_DIR);
        const hw_module_t* module = nullptr;
        ASSERT_EQ(0, hw_get_module_by_class("audio", "r_connect", &module));
        ASSERT_STREQ(SIM_DEVICE_MODULE_NAME, module->name);
        // The name is checked before this cast and the magic right after it, so the function
        // pointers of sim_device_module are used only once both match.
        mModule = reinterpret_cast<const sim_device_module*>(module);
        ASSERT_EQ(SIM_DEVICE_MODULE_MAGIC, mModule->magic);
        // The statistics belong to the module, not to a device, so counts from an earlier test in
        // this process would otherwise show up in this one.
        mModule->reset_stats();

        hw_device_t* device = nullptr;
        ASSERT_EQ(0, module->methods->open(module, "audio_remote_hw_if", &device));
        mDev = reinterpret_cast<audio_remote_hw_device*>(device);
        // The upcalls post their results through this pointer, so it is set, like the callbacks,
        // before a session is registered.
        mRec.dev = mDev;
        mDev->open_ctrl_session_cb = openCtrl;
        mDev->close_ctrl_session_cb = closeCtrl;
        mDev->set_parameter_cb = setParameter;
        mDev->open_data_session_cb = openData;
        mDev->close_data_session_cb = closeData;
        mDev->write_stream_buffer_cb = writeStream;
        mDev->read_stream_buffer_cb = readStream;
        ASSERT_EQ(0, mDev->init(mDev));
    }

    void TearDown() override {
        // Null when SetUp failed before the open, or when a test closed the device itself. In the
        // "deinit" stop test this is the second deinit of the same device.
        if (mDev != nullptr) {
            mDev->deinit(mDev);
            mDev->common.close(&mDev->common);
        }
        gRec = nullptr;
    }

    // The first value is the number of buffers a session plays and reads back, the second how long
    // it waits for a posted result. Called before register_session, so that the session runs with
    // these values.
    void configure(uint32_t buffers, uint32_t notifyTimeoutMs) {
        sim_device_config config{buffers, notifyTimeoutMs};
        mModule->configure(&config);
    }

    // Runs one session to its end.
    void runSession() {
        // register_session does not wait for the session, so wait_idle does, for up to 20 seconds.
        // A failed ASSERT here leaves only this helper: the calling test goes on to its own
        // checks.
        ASSERT_EQ(0, mDev->register_session("dev-1", "svc-1", 0));
        ASSERT_EQ(0, mModule->wait_idle(20000));
    }

    sim_device_stats stats() {
        sim_device_stats s{};
        mModule->get_stats(&s);
        return s;
    }

    Recorder mRec;
    const sim_device_module* mModule = nullptr;
    audio_remote_hw_device* mDev = nullptr;
};

TEST_F(SimDeviceTest, RunsTheWholeRoadAndChecksTheLoopback) {
    configure(3, 20000);
    runSession();

    std::vector<std::string> expected = {"openCtrl", "setParameter 7 48000 3 1", "openData"};
    // Each period plays one buffer and captures it back.
    for (int i = 0; i < 3; ++i) {
        expected.push_back("write 8 1920");
        expected.push_back("read 8 1920");
    }
    // The sessions are closed in the reverse order of their opening, data before control.
    expected.push_back("closeData 8");
    expected.push_back("closeCtrl 7");
    EXPECT_EQ(expected, mRec.snapshot());

    sim_device_stats s = stats();
    EXPECT_EQ(1u, s.sessions_completed);
    EXPECT_EQ(0u, s.sessions_failed);
    EXPECT_EQ(3u, s.buffers_matched);
    EXPECT_EQ(3u * 1920, s.bytes_written);
    EXPECT_EQ(3u * 1920, s.bytes_read);
    // Eleven upcalls: three to set up, a write and a read for each of the 3 buffers, and two
    // closes.
    EXPECT_EQ(expected.size(), s.upcalls);
    // One posted result each for the control session, the parameters and the data session. Buffers
    // and closes are not answered by a notification.
    EXPECT_EQ(3u, s.notifications);
    EXPECT_LE(s.latency_p50_ns, s.latency_p99_ns);
    EXPECT_LE(s.latency_p99_ns, s.latency_max_ns);
    // A tone, not silence, and not the same buffer over and over.
    ASSERT_EQ(3u, mRec.written.size());
    EXPECT_NE(std::vector<uint8_t>(1920, 0), mRec.written[0]);
    EXPECT_NE(mRec.written[0], mRec.written[1]);
}

TEST_F(SimDeviceTest, ALoopbackThatChangesBytesIsNoMatch) {
    for (auto read : {Script::Read::Corrupt, Script::Read::Short}) {
        SCOPED_TRACE(read == Script::Read::Corrupt ? "corrupt" : "short");
        mModule->reset_stats();
        {
            std::lock_guard<std::mutex> lock(mRec.mutex);
            mRec.script.read = read;
            mRec.written.clear();
            // Reset together with written: if it stayed at 2 from the first round, the second
            // round's reads would find no buffer and return 0, and the Short case would never be
            // tried.
            mRec.nextRead = 0;
        }
        configure(2, 20000);
        runSession();
        sim_device_stats s = stats();
        // Both buffers are still read, so a mismatch is counted but does not end the session.
        EXPECT_EQ(2u, s.buffers_read);
        EXPECT_EQ(0u, s.buffers_matched);
    }
}

// One scripted failure: calls is the complete list of upcalls expected, in order, and failure the
// exact text left in last_failure.
struct FailureCase {
    const char* name;
    Script script;
    uint32_t notifyTimeoutMs;
    std::vector<std::string> calls;
    const char* failure;
};

TEST_F(SimDeviceTest, EndsTheSessionWhenTheLibraryAnswersWithAFailure) {
    const char* param = "setParameter 7 48000 3 1";
    // The close calls follow one rule: what gave a valid id is closed, even if its result failed
    // or never came, and what was refused with a negative id is not. So a refused data session
    // still closes control session 7. The empty braces at the end of a Script give the enum's
    // first value, Loopback.
    std::vector<FailureCase> cases = {
        {"control refused",
         Script{-1, 0, 0, 8, 0, {}},
         20000,
         {"openCtrl"},
         "control session refused: -1"},
        {"control result failed",
         Script{7, -2, 0, 8, 0, {}},
         20000,
         {"openCtrl", "closeCtrl 7"},
         "open control session failed with -2"},
        {"control result never comes",
         Script{7, std::nullopt, 0, 8, 0, {}},
         50,
         {"openCtrl", "closeCtrl 7"},
         "no open control session result for session 7"},
        {"parameters refused",
         Script{7, 0, -3, 8, 0, {}},
         20000,
         {"openCtrl", param, "closeCtrl 7"},
         "set parameter failed with -3"},
        {"data refused",
         Script{7, 0, 0, -192001, 0, {}},
         20000,
         {"openCtrl", param, "openData", "closeCtrl 7"},
         "data session refused: -192001"},
        {"data result failed",
         Script{7, 0, 0, 8, -4, {}},
         20000,
         {"openCtrl", param, "openData", "closeData 8", "closeCtrl 7"},
         "open data session failed with -4"},
        // What a read gives once the client is gone: the stream ends without another upcall.
        {"read gives nothing",
         Script{7, 0, 0, 8, 0, Script::Read::Nothing},
         20000,
         {"openCtrl", param, "openData", "write 8 1920", "read 8 1920"},
         "read 0 gave nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly one failed session, so the counts must not add up over the
        // loop.
        mModule->reset_stats();
        {
            std::lock_guard<std::mutex> lock(mRec.mutex);
            mRec.script = c.script;
            mRec.calls.clear();
        }
        configure(2, c.notifyTimeoutMs);
        runSession();
        EXPECT_EQ(c.calls, mRec.snapshot());
        sim_device_stats s = stats();
        EXPECT_EQ(1u, s.sessions_failed);
        EXPECT_EQ(0u, s.sessions_completed);
        EXPECT_STREQ(c.failure, s.last_failure);
    }
}

// How the session is stopped: "deinit", "close" or "unregister".
class SimDeviceStopTest : public SimDeviceTest,
                          public ::testing::WithParamInterface<std::string> {};

TEST_P(SimDeviceStopTest, StopsASessionThatWaitsForItsResult) {
    mRec.script.ctrlResult = std::nullopt;  // the session waits for a result that never comes
    // The notify timeout is three times the 20 seconds that wait_idle allows below. The test can
    // therefore pass only if the stop itself wakes the session, not because its wait ran out.
    configure(2, 60000);
    ASSERT_EQ(0, mDev->register_session("dev-1", "svc-1", 0));
    // Waits up to 10 seconds (2000 times 5 ms) for the first upcall, so that the stop meets a
    // session under way and not one that has yet to begin.
    for (int i = 0; i < 2000 && mRec.snapshot().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(std::vector<std::string>{"openCtrl"}, mRec.snapshot());

    if (GetParam() == "deinit") {
        mDev->deinit(mDev);
        // A stopped device takes no new session.
        EXPECT_NE(0, mDev->register_session("dev-1", "svc-1", 0));
    } else if (GetParam() == "close") {
        EXPECT_EQ(0, mDev->common.close(&mDev->common));
        // Keeps TearDown from calling deinit and close on a device that is already closed.
        mDev = nullptr;
    } else {
        EXPECT_EQ(0, mDev->unregister_session("dev-1", "svc-1", 0));
        // Both ids have to name a registered session, and dev-2 never was one.
        EXPECT_NE(0, mDev->unregister_session("dev-2", "svc-1", 0));
    }
    // Goes through the module, which can still be asked after the device is closed.
    ASSERT_EQ(0, mModule->wait_idle(20000));
    sim_device_stats s = stats();
    EXPECT_EQ(0u, s.sessions_running);
    EXPECT_EQ(0u, s.threads_abandoned);
    EXPECT_STREQ("stopped", s.last_failure);
    // Once stopped, the session makes no further upcall, not even the close.
    EXPECT_EQ(std::vector<std::string>{"openCtrl"}, mRec.snapshot());
}

// Upcalls for long streams that keep nothing themselves: the read gives back the last write.
std::array<uint8_t, 1920> gLastWritten{};

void writeKeepingNothing(const char*, const char*, int, virtual_stream_data s) {
    std::memcpy(gLastWritten.data(), s.data, std::min<size_t>(s.len, gLastWritten.size()));
}

int readKeepingNothing(const char*, const char*, int, virtual_stream_data s) {
    const size_t n = std::min<size_t>(s.len, gLastWritten.size());
    std::memcpy(s.data, gLastWritten.data(), n);
    return static_cast<int>(n);
}

size_t heapInUse() {
#ifdef AR_TEST_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks are mapped apart from the arenas and counted apart.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A host that serves for weeks never resets the figures; what they take must not grow with
// the upcalls they count.
TEST_F(SimDeviceTest, KeepsTheSameMemoryForItsFiguresHoweverLongItStreams) {
    mDev->write_stream_buffer_cb = writeKeepingNothing;
    mDev->read_stream_buffer_cb = readKeepingNothing;
    constexpr uint32_t kWarmUp = 2000;
    constexpr uint32_t kLong = 10000;
    constexpr int kLongSessions = 3;
    configure(kWarmUp, 20000);
    runSession();
    const size_t before = heapInUse();
    configure(kLong, 20000);
    for (int i = 0; i < kLongSessions; ++i)
        runSession();
    const size_t after = heapInUse();

    sim_device_stats s = stats();
    ASSERT_EQ(1u + kLongSessions, s.sessions_completed) << s.last_failure;
    // Three opens and parameters, two upcalls a buffer and two closes per session.
    EXPECT_EQ(4u * 5 + 2 * (kWarmUp + kLongSessions * kLong), s.upcalls);
    EXPECT_LE(s.latency_p50_ns, s.latency_p99_ns);
    EXPECT_LE(s.latency_p99_ns, s.latency_max_ns);
    EXPECT_GT(s.latency_max_ns, 0u);
    // One sample kept per upcall would be 8 bytes each, 240 KB for these.
    EXPECT_LT(after, before + 64 * 1024) << "heap in use " << before << " then " << after;
}

// The parameter doubles as the test's name suffix, so a new value may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllWays, SimDeviceStopTest,
                         ::testing::Values("deinit", "close", "unregister"),
                         [](const auto& info) { return info.param; });

TEST_F(SimDeviceTest, RefusesWhatItCannotServe) {
    const hw_module_t* module = &mModule->common;
    hw_device_t* other = nullptr;
    EXPECT_NE(0, module->methods->open(module, "some_other_device", &other));
    // A refused open must leave the caller's pointer untouched or null, never half set.
    EXPECT_EQ(nullptr, other);
    // One device at a time: the notifications carry no device to tell two apart.
    EXPECT_NE(0, module->methods->open(module, "audio_remote_hw_if", &other));
    EXPECT_NE(0, mDev->register_session(nullptr, "svc-1", 0));
    // A device that open did not hand out: close has to refuse it, and mDev stays open for
    // TearDown.
    hw_device_t bogus{};
    EXPECT_NE(0, mDev->common.close(&bogus));
}

}  // namespace
