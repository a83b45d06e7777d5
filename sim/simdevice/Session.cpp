/*
 * Runs each registered session on a thread of its own, which takes the library through a fixed
 * sequence of upcalls and checks that the audio comes back unchanged. Session::start launches run,
 * and run calls road, which does the work and returns a reason text, empty on success. Answers to
 * the open and parameter upcalls arrive through the NoticeBoard, where the road blocks between
 * steps. Other threads end a session through one atomic flag, which the road tests before each
 * upcall but the first. The outcome goes to the log and to DeviceStats.
 */
#include "Session.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceLog.h"
#include "DeviceStats.h"
#include "NoticeBoard.h"
#include "Observer.h"
#include "Tone.h"

namespace simdevice {

namespace {

// Stream types the device puts in its stream records.
constexpr uint32_t kPlaybackStream = 0;
constexpr uint32_t kCaptureStream = 1;

using Clock = std::chrono::steady_clock;

// Times one upcall for the figures and reports it to the observer.
template <typename Call>
auto timed(const char* name, const EventFields& fields, Call&& call) {
    // The destructor does the reporting, so one return statement serves upcalls with and without a
    // result, and an upcall that throws is still timed. It runs after the call has produced its
    // value, but before the caller sees it, so fields cannot carry that value.
    struct Stamp {
        const char* name;
        const EventFields& fields;
        Clock::time_point begin;
        ~Stamp() {
            const auto end = Clock::now();
            DeviceStats::instance().addLatency(end - begin);
            reportUpcall(name, begin, end, fields);
        }
    } stamp{name, fields, Clock::now()};
    return call();
}

}  // namespace

Upcalls Upcalls::from(const audio_remote_hw_device& record) {
    Upcalls u;
    u.openCtrl = record.open_ctrl_session_cb;
    u.closeCtrl = record.close_ctrl_session_cb;
    u.setParameter = record.set_parameter_cb;
    u.openData = record.open_data_session_cb;
    u.closeData = record.close_data_session_cb;
    u.write = record.write_stream_buffer_cb;
    u.read = record.read_stream_buffer_cb;
    return u;
}

// The road calls all seven pointers without testing them, so init refuses a record in which one is
// null.
bool Upcalls::complete() const {
    return openCtrl && closeCtrl && setParameter && openData && closeData && write && read;
}

std::shared_ptr<Session> Session::start(SessionSetup setup) {
    std::shared_ptr<Session> session(new Session(std::move(setup)));
    // Counted before the thread exists, because a short session could otherwise record its end
    // before its start. If no thread can be made, the catch block records the end itself to keep
    // the two balanced.
    DeviceStats::instance().sessionStarted();
    try {
        // The lambda holds a shared_ptr, so the Session outlives run even after a detach, when the
        // device has dropped its own reference.
        session->mThread = std::thread([session] { session->run(); });
    } catch (...) {
        DeviceStats::instance().sessionEnded("no session thread");
        throw;
    }
    return session;
}

Session::Session(SessionSetup setup) : mSetup(std::move(setup)) {}

Session::~Session() {
    // Owners join or abandon the thread first; this only guards against a forgotten one.
    if (mThread.joinable())
        mThread.detach();
}

bool Session::matches(const std::string& deviceId, const std::string& serviceId, int type) const {
    return mSetup.deviceId == deviceId && mSetup.serviceId == serviceId && mSetup.type == type;
}

bool Session::finished() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFinished;
}

void Session::requestStop() {
    // The flag must be set before the wake-up; the other way round, a waiter could wake, see false
    // and sleep on until its timeout.
    mStop = true;
    NoticeBoard::instance().wakeAll();
}

bool Session::stopAndJoin() {
    requestStop();
    // A repeated call ends here and returns true, even if the first one detached the thread.
    if (!mThread.joinable())
        return true;
    if (mThread.get_id() == std::this_thread::get_id()) {
        mThread.detach();
        return false;
    }
    mThread.join();
    return true;
}

// An exception leaving a thread's function would terminate the process, so whatever the road
// throws is turned into a failure text and logged and counted like any other early end.
void Session::run() {
    std::string failure;
    try {
        failure = road();
    } catch (const std::exception& e) {
        failure = std::string("exception: ") + e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    if (failure.empty()) {
        SIM_LOGI("session %s/%s finished", mSetup.deviceId.c_str(), mSetup.serviceId.c_str());
    } else if (failure == "stopped") {
        // Stopped from outside (unregister, deinit): how every session ends once its client dies.
        SIM_LOGI("session %s/%s ended: %s", mSetup.deviceId.c_str(), mSetup.serviceId.c_str(),
                 failure.c_str());
    } else {
        SIM_LOGE("session %s/%s ended: %s", mSetup.deviceId.c_str(), mSetup.serviceId.c_str(),
                 failure.c_str());
    }
    // The end is counted before mFinished is set, so a session that finished() reports as done is
    // already in the figures.
    DeviceStats::instance().sessionEnded(failure);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFinished = true;
    }
}

// True only for a result of 0. Otherwise failure receives the reason: a nonzero optRet, no result
// within notify_timeout_ms, or a stop.
bool Session::awaitResult(Notice kind, int sessionId, const char* what, std::string* failure) {
    int optRet = 0;
    auto outcome = NoticeBoard::instance().take(
        kind, sessionId, std::chrono::milliseconds(mSetup.config.notify_timeout_ms), mStop,
        &optRet);
    switch (outcome) {
        case NoticeBoard::Outcome::Received:
            if (optRet == 0)
                return true;
            *failure = std::string(what) + " failed with " + std::to_string(optRet);
            return false;
        case NoticeBoard::Outcome::TimedOut:
            *failure =
                std::string("no ") + what + " result for session " + std::to_string(sessionId);
            return false;
        // run compares against this exact text to log a stop as information rather than as an
        // error, so each stop path has to use the same word.
        case NoticeBoard::Outcome::Stopped:
            *failure = "stopped";
            return false;
    }
    return false;
}

std::string Session::road() {
    const Upcalls& up = mSetup.upcalls;
    const char* dev = mSetup.deviceId.c_str();
    const char* svc = mSetup.serviceId.c_str();
    const int type = mSetup.type;
    auto& stats = DeviceStats::instance();
    std::string failure;
    // Events carry this pointer without a copy; it points into mSetup, which is const and lives as
    // long as the session.
    const EventFields session{svc};

    // Once stopped, no further upcall: the stopper may hold the lock an upcall would wait for.
    auto stopped = [this] { return mStop.load(); };

    int ctrl = timed("open_ctrl_session_cb", session, [&] { return up.openCtrl(dev, svc, type); });
    if (ctrl < 0)
        return "control session refused: " + std::to_string(ctrl);
    SIM_LOGI("control session %d requested", ctrl);
    // Results nobody took are discarded even when stopped, so they do not use up places on the
    // board. The return value tells whether the close upcall was really made.
    auto closeCtrl = [&] {
        NoticeBoard::instance().discard(ctrl);
        if (stopped())
            return false;
        timed("close_ctrl_session_cb", session, [&] { up.closeCtrl(dev, svc, ctrl, type); });
        stats.add(&sim_device_stats::ctrl_closed);
        reportStep("control session closed", svc);
        return true;
    };
    // The library has already given out an id, so it is closed even if the result was a failure or
    // never came. ctrl_closed can therefore exceed ctrl_opened.
    if (!awaitResult(Notice::OpenControl, ctrl, "open control session", &failure)) {
        closeCtrl();
        return failure;
    }
    stats.add(&sim_device_stats::ctrl_opened);
    reportStep("control session opened", svc);

    if (stopped())
        return "stopped";
    audio_parameter_profile profile{SIM_DEVICE_SAMPLE_RATE, SIM_DEVICE_CHANNEL_MASK,
                                    SIM_DEVICE_AUDIO_FORMAT};
    timed("set_parameter_cb", session, [&] { up.setParameter(dev, svc, ctrl, type, profile); });
    if (!awaitResult(Notice::SetParameter, ctrl, "set parameter", &failure)) {
        closeCtrl();
        return failure;
    }
    stats.add(&sim_device_stats::params_acknowledged);
    reportStep("parameters set", svc);

    if (stopped())
        return "stopped";
    int data = timed("open_data_session_cb", session, [&] { return up.openData(dev, svc, type); });
    // A refused data session has no id to close, but the control session is open by now and must
    // not be left behind.
    if (data < 0) {
        closeCtrl();
        return "data session refused: " + std::to_string(data);
    }
    SIM_LOGI("data session %d requested", data);
    auto closeData = [&] {
        NoticeBoard::instance().discard(data);
        if (stopped())
            return false;
        timed("close_data_session_cb", session, [&] { up.closeData(dev, svc, data, type); });
        stats.add(&sim_device_stats::data_closed);
        reportStep("data session closed", svc);
        return true;
    };
    if (!awaitResult(Notice::OpenData, data, "open data session", &failure)) {
        closeData();
        closeCtrl();
        return failure;
    }
    stats.add(&sim_device_stats::data_opened);
    reportStep("data session opened", svc);

    // Each period plays one buffer and captures it back, as a device's playback and capture run
    // side by side; the period's start comes from the device's clock, not from the last call.
    const uint32_t buffers = mSetup.config.buffers;
    // Buffer i is due at streamStart plus i periods. With periodUs 10000, buffer 3 is due at 30 ms
    // even if buffer 2 ran late; sleep_until returns at once for a time already past, so a late
    // stream catches up instead of drifting.
    const auto period = std::chrono::microseconds(mSetup.periodUs);
    const auto streamStart = Clock::now();
    uint32_t matched = 0;
    std::vector<uint8_t> buffer(SIM_DEVICE_BUFFER_BYTES);
    for (uint32_t i = 0; i < buffers; ++i) {
        if (period.count() > 0)
            std::this_thread::sleep_until(streamStart + period * i);
        if (stopped())
            return "stopped";
        EventFields fields{svc, static_cast<int32_t>(i)};
        std::vector<uint8_t> tone = toneBuffer(i, SIM_DEVICE_BUFFER_BYTES);
        virtual_stream_data played{kPlaybackStream, SIM_DEVICE_BUFFER_BYTES, {i, 0}, tone.data()};
        timed("write_stream_buffer_cb", fields, [&] { return up.write(dev, svc, data, played); });
        stats.add(&sim_device_stats::buffers_written);
        stats.addBytes(&sim_device_stats::bytes_written, SIM_DEVICE_BUFFER_BYTES);

        if (stopped())
            return "stopped";
        // Cleared so that bytes left from the previous read cannot pass for data delivered by this
        // one.
        std::fill(buffer.begin(), buffer.end(), 0);
        virtual_stream_data captured{
            kCaptureStream, SIM_DEVICE_BUFFER_BYTES, {i, 0}, buffer.data()};
        // Timed by hand, not through timed, because the event needs the byte count and the match,
        // both known only after the call. The comparison falls outside the measured span. A read
        // that gives nothing still counts in the latencies and in buffers_read, but sends no
        // event.
        const auto readBegin = Clock::now();
        int got = up.read(dev, svc, data, captured);
        const auto readEnd = Clock::now();
        stats.addLatency(readEnd - readBegin);
        stats.add(&sim_device_stats::buffers_read);
        // Nothing at all comes back when the client is gone; the stream is over then, and no
        // further upcall is made: the teardown that follows may hold the lock it would wait for.
        if (got <= 0)
            return "read " + std::to_string(i) + " gave nothing";
        stats.addBytes(&sim_device_stats::bytes_read, static_cast<uint64_t>(got));
        // The tone is a pure function of the buffer index: what was written can be remade here.
        const bool same = got == static_cast<int>(SIM_DEVICE_BUFFER_BYTES) && buffer == tone;
        fields.result = got;
        fields.matched = same ? 1 : 0;
        reportUpcall("read_stream_buffer_cb", readBegin, readEnd, fields);
        if (same) {
            stats.add(&sim_device_stats::buffers_matched);
            matched++;
        } else if (got != static_cast<int>(SIM_DEVICE_BUFFER_BYTES)) {
            SIM_LOGW("read %u gave %d of %u bytes", i, got, SIM_DEVICE_BUFFER_BYTES);
        } else {
            SIM_LOGW("read %u differs from what was written", i);
        }
    }
    SIM_LOGI("loopback: %u of %u buffers came back unchanged", matched, buffers);

    // Closed in the reverse order of opening. Both closes are tried, and a stop that arrives
    // during either makes the session count as stopped although every buffer was played.
    bool dataClosed = closeData();
    bool ctrlClosed = closeCtrl();
    return dataClosed && ctrlClosed ? "" : "stopped";
}

}  // namespace simdevice
