// A small device module for the checker's tests. Built once well-behaved and once per fault a
// vendor's module might have (TEST_MODULE_FAULT names it), so that each build breaks exactly
// one rule and the checker must name that one.
//
// Each registered session runs on a thread of its own: control session, parameters, data
// session, then a write and a read per 10 ms buffer until it is stopped or a read gives nothing.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <audio_remote_hw_device.h>
#include <hardware/hardware.h>

namespace {

enum class Fault {
    None,
    InitFails,
    JoinWithoutStop,
    UpcallAfterClose,
    NullEntryPoint,
    SlowDeinit,
    OverwriteSlot,
    NullStreamData,
    ThreadAfterClose,
    LeavesChildProcess,
    ExitsInInit,
    BlocksInOpen,
    BlocksInInit,
};
// The macro must expand to the name of an enumerator, so a build with a misspelt fault doesn't
// compile.
constexpr Fault kFault = Fault::TEST_MODULE_FAULT;

// Just above the 1 s limit the test sets, far below the 5 s default.
constexpr std::chrono::milliseconds kSlowDeinit{1500};
constexpr std::chrono::milliseconds kResultTimeout{5000};
constexpr std::chrono::milliseconds kLateUpcallDelay{100};
// Outlives the checker's watch after close.
constexpr std::chrono::milliseconds kLingeringThread{3000};
// Outlives the checker's overall limit, and ends on its own should the checker not end it.
constexpr unsigned kLingeringProcessSeconds = 120;
// 10 ms at 48000 Hz are 480 frames, and 480 frames of two channels with 2 bytes each make 1920.
constexpr uint32_t kBufferBytes = 1920;

// Part of the key in Device::results: a control session gets an open result and a parameter result
// under the same id, and the kind keeps them apart.
enum class Result { OpenControl, SetParameter, OpenData };

struct Ids {
    std::string deviceId;
    std::string serviceId;
    int type = 0;
};

// Owned through a unique_ptr, so its address stays the same while the list grows and the thread
// can keep a reference. stop is read and written under Device::mutex. The thread has to be joined
// before the session is destroyed, or std::terminate is called.
struct Session {
    Ids ids;
    bool stop = false;
    std::thread thread;
};

struct Device {
    // Its address identifies the device: init, deinit and close compare the pointer they are given
    // with it.
    audio_remote_hw_device record{};
    std::mutex mutex;
    std::condition_variable changed;
    bool initialised = false;
    std::map<std::tuple<Result, int>, int> results;
    std::vector<std::unique_ptr<Session>> sessions;
    Ids lastIds;
    // Stays -1 until a control session has opened successfully; the late upcall after close is
    // made only for a value of 0 or more.
    int lastControlSession = -1;
};

std::mutex gOpenMutex;
Device* gDevice = nullptr;
// A lambda without captures is what converts to a plain function pointer, so the upcall it
// forwards to has to be kept in a global.
write_stream_buffer_cb_t gLibraryWrite = nullptr;

// Waits for the result of `kind` for `session`: its OptRet, or -ETIMEDOUT / -ECANCELED.
int awaitResult(Device& d, Session& s, Result kind, int session) {
    std::unique_lock<std::mutex> lock(d.mutex);
    const auto key = std::make_tuple(kind, session);
    // The predicate is tested before sleeping, so a result that was posted between the upcall's
    // return and this wait is not lost.
    const bool came = d.changed.wait_for(lock, kResultTimeout,
                                         [&] { return s.stop || d.results.count(key) != 0; });
    // Stop wins even when the result has come as well, so a session that is being ended opens
    // nothing further.
    if (s.stop)
        return -ECANCELED;
    return came ? d.results[key] : -ETIMEDOUT;
}

bool stopped(Device& d, Session& s) {
    std::lock_guard<std::mutex> lock(d.mutex);
    return s.stop;
}

// Makes every upcall without holding Device::mutex, because a result may be notified from inside
// the upcall and postResult takes that mutex. An error or a result other than 0 ends the thread
// quietly.
void runSession(Device& d, Session& s) {
    const audio_remote_hw_device& r = d.record;
    const char* dev = s.ids.deviceId.c_str();
    const char* svc = s.ids.serviceId.c_str();
    const int ctrl = r.open_ctrl_session_cb(dev, svc, s.ids.type);
    if (ctrl < 0 || awaitResult(d, s, Result::OpenControl, ctrl) != 0)
        return;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.lastControlSession = ctrl;
    }
    r.set_parameter_cb(dev, svc, ctrl, s.ids.type, audio_parameter_profile{48000, 0x3, 1});
    if (awaitResult(d, s, Result::SetParameter, ctrl) != 0)
        return;
    const int data = r.open_data_session_cb(dev, svc, s.ids.type);
    if (data < 0 || awaitResult(d, s, Result::OpenData, data) != 0)
        return;
    std::vector<uint8_t> buffer(kBufferBytes, 0x5a);
    // A single bad write before the normal loop: the length promises 1920 bytes while the pointer
    // is null.
    if (kFault == Fault::NullStreamData)
        r.write_stream_buffer_cb(dev, svc, data,
                                 virtual_stream_data{0, kBufferBytes, {0, 0}, nullptr});
    while (!stopped(d, s)) {
        r.write_stream_buffer_cb(dev, svc, data,
                                 virtual_stream_data{0, kBufferBytes, {0, 0}, buffer.data()});
        // Asked again because stop may have been set during the write; without this the thread
        // would start one more read.
        if (stopped(d, s))
            break;
        const int got = r.read_stream_buffer_cb(
            dev, svc, data, virtual_stream_data{1, kBufferBytes, {0, 0}, buffer.data()});
        if (got <= 0) {
            // Leaving the loop here would let the thread end by itself once the stream breaks, and
            // the join in deinit would then succeed and hide the fault.
            if (kFault != Fault::JoinWithoutStop)
                break;
            // Ignores the broken stream and goes on until told to stop.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// Takes the list out under the lock but joins outside it, since the threads need the same lock to
// see their stop flag. A second call, as when close follows deinit, finds the list empty and
// returns at once.
void stopAndJoin(Device& d, bool stop) {
    std::vector<std::unique_ptr<Session>> sessions;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        sessions.swap(d.sessions);
        // With stop false a flag already set by unregisterSession is kept, so such a session can
        // still end.
        for (auto& s : sessions)
            s->stop = s->stop || stop;
    }
    d.changed.notify_all();
    for (auto& s : sessions)
        s->thread.join();
}

// The lock covers the read of the pointer, not its later use, so an entry point must not overlap
// with deviceClose, which frees the device.
Device* device() {
    std::lock_guard<std::mutex> lock(gOpenMutex);
    return gDevice;
}

// Never returns: a module waiting for hardware that does not answer.
void blockForever() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

int deviceInit(audio_remote_hw_device* dev) {
    Device* d = device();
    if (d == nullptr || &d->record != dev)
        return -EINVAL;
    if (kFault == Fault::InitFails)
        return -EIO;
    if (kFault == Fault::ExitsInInit)
        ::_exit(0);  // a fatal path that ends the process as if all were well
    if (kFault == Fault::BlocksInInit)
        blockForever();
    if (kFault == Fault::LeavesChildProcess && ::fork() == 0) {
        // A helper process the module starts and forgets. Only async-signal-safe calls here:
        // the parent runs other threads.
        ::prctl(PR_SET_NAME, "ar-test-helper", 0, 0, 0);
        ::sleep(kLingeringProcessSeconds);
        ::_exit(0);
    }
    if (kFault == Fault::OverwriteSlot) {
        // A "logging hook" in front of the library's upcall: still works, still not allowed.
        gLibraryWrite = dev->write_stream_buffer_cb;
        dev->write_stream_buffer_cb = [](const char* deviceId, const char* serviceId, int sessionId,
                                         virtual_stream_data stream) {
            gLibraryWrite(deviceId, serviceId, sessionId, stream);
        };
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    d->initialised = true;
    return 0;
}

void deviceDeinit(audio_remote_hw_device* dev) {
    Device* d = device();
    if (d == nullptr || &d->record != dev)
        return;
    {
        // Cleared before the sessions are taken out, so that registerSession can't add one that
        // nobody would join.
        std::lock_guard<std::mutex> lock(d->mutex);
        d->initialised = false;
    }
    stopAndJoin(*d, kFault != Fault::JoinWithoutStop);
    if (kFault == Fault::SlowDeinit)
        std::this_thread::sleep_for(kSlowDeinit);
}

int deviceClose(hw_device_t* device) {
    std::unique_ptr<Device> d;
    {
        std::lock_guard<std::mutex> lock(gOpenMutex);
        if (gDevice == nullptr || &gDevice->record.common != device)
            return -EINVAL;
        // Ownership passes to the local pointer and the global is cleared under one lock; from
        // then on device() gives null and the device is freed on return.
        d.reset(gDevice);
        gDevice = nullptr;
    }
    stopAndJoin(*d, true);
    if (kFault == Fault::ThreadAfterClose) {
        // A housekeeping thread that outlives the device, quietly.
        std::thread([] { std::this_thread::sleep_for(kLingeringThread); }).detach();
    }
    // The detached thread runs after the Device is gone, so it captures copies of the function
    // pointer, the ids and the session number.
    if (kFault == Fault::UpcallAfterClose && d->lastControlSession >= 0) {
        // Closes the control session on the way out, a little after the library let the
        // device go (well inside the checker's watch, well after close has returned).
        std::thread([closeCtrl = d->record.close_ctrl_session_cb, ids = d->lastIds,
                     session = d->lastControlSession] {
            std::this_thread::sleep_for(kLateUpcallDelay);
            closeCtrl(ids.deviceId.c_str(), ids.serviceId.c_str(), session, ids.type);
        }).detach();
    }
    return 0;
}

int registerSession(const char* deviceId, const char* serviceId, int type) {
    Device* d = device();
    if (d == nullptr || deviceId == nullptr || serviceId == nullptr)
        return -EINVAL;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->initialised)
        return -ENODEV;
    auto session = std::make_unique<Session>();
    session->ids = Ids{deviceId, serviceId, type};
    d->lastIds = session->ids;
    // Taken before the move; moving the unique_ptr doesn't move the Session it points to.
    Session* s = session.get();
    // The mutex is held until the session is in the list, so deinit can't swap the list between
    // the start of the thread and its entry.
    s->thread = std::thread([d, s] { runSession(*d, *s); });
    d->sessions.push_back(std::move(session));
    return 0;
}

// Only asks the session to stop. The entry stays in the list until deinit or close joins its
// thread, so unregistering the same ids again still returns 0.
int unregisterSession(const char* deviceId, const char* serviceId, int type) {
    Device* d = device();
    if (d == nullptr || deviceId == nullptr || serviceId == nullptr)
        return -EINVAL;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        for (auto& s : d->sessions) {
            if (s->ids.deviceId == deviceId && s->ids.serviceId == serviceId &&
                s->ids.type == type) {
                s->stop = true;
                found = true;
            }
        }
    }
    d->changed.notify_all();
    return found ? 0 : -ENOENT;
}

void postResult(Result kind, int sessionId, int optRet) {
    Device* d = device();
    if (d == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->results[std::make_tuple(kind, sessionId)] = optRet;
    }
    // Sessions share one condition variable and wait for different keys, so all are woken and each
    // tests its own.
    d->changed.notify_all();
}

void notifyOpenControl(int sessionId, int optRet) {
    postResult(Result::OpenControl, sessionId, optRet);
}

// Each session sets its parameters once, so the session id is enough to find the waiting thread.
void notifySetParameter(int sessionId, int /*seqnum*/, int optRet) {
    postResult(Result::SetParameter, sessionId, optRet);
}

void notifyOpenData(int sessionId, int optRet) {
    postResult(Result::OpenData, sessionId, optRet);
}

int moduleOpen(const hw_module_t* module, const char* id, hw_device_t** device) {
    if (device == nullptr)
        return -EINVAL;
    *device = nullptr;
    if (kFault == Fault::BlocksInOpen)
        blockForever();
    if (id == nullptr || std::strcmp(id, "audio_remote_hw_if") != 0)
        return -EINVAL;
    std::lock_guard<std::mutex> lock(gOpenMutex);
    if (gDevice != nullptr)
        return -EBUSY;
    gDevice = new Device;
    audio_remote_hw_device& r = gDevice->record;
    r.common.tag = HARDWARE_DEVICE_TAG;
    r.common.version = 1;
    r.common.module = const_cast<hw_module_t*>(module);
    r.common.close = deviceClose;
    r.init = deviceInit;
    r.deinit = deviceDeinit;
    r.register_session = registerSession;
    r.notify_open_control_session_result = notifyOpenControl;
    r.notify_set_parameter_result = notifySetParameter;
    r.notify_open_data_session_result = notifyOpenData;
    r.unregister_session = kFault == Fault::NullEntryPoint ? nullptr : unregisterSession;
    *device = &r.common;
    return 0;
}

hw_module_methods_t gMethods = {moduleOpen};

}  // namespace

extern "C" {
// The HAL loader looks this symbol up by name, so it needs C linkage and default visibility.
__attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG, 1,         0,       "audio", "checker test module",
    "audioremote tests", &gMethods, nullptr, {},
};
}  // extern "C"
