/*
 * Stands in for the module's device in both directions and keeps figures on what passes through.
 * moduleOpen opens the module's device and hands the library a record of the proxy's own;
 * deviceInit then keeps the library's callbacks and puts the proxy's functions into the module's
 * record, so upcalls arrive here first. An Upcall object in each of them decides whether the
 * library is called. All of it shares one State: device and callback pointers are atomic, figures
 * and faults are under its mutex, which is not held during calls into the module or the library.
 */
#include "DeviceProxy.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ModuleInterposer.h"

namespace checkmodule {
namespace proxy {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kClass = "audio";
constexpr const char* kInstance = "r_connect";

// The library's upcalls, as it wrote them into the proxy's record before init.
struct LibrarySlots {
    // Doubles as the sign of init: while it is null, Upcall forwards nothing. The slots are atomic
    // because module threads read them without taking the mutex.
    std::atomic<open_session_cb_t> openCtrl{nullptr};
    std::atomic<close_session_cb_t> closeCtrl{nullptr};
    std::atomic<set_parameter_cb_t> setParameter{nullptr};
    std::atomic<open_session_cb_t> openData{nullptr};
    std::atomic<close_session_cb_t> closeData{nullptr};
    std::atomic<write_stream_buffer_cb_t> write{nullptr};
    std::atomic<read_stream_buffer_cb_t> read{nullptr};
};

struct State {
    const hw_module_t* real = nullptr;
    const Channel* channel = nullptr;
    milliseconds limit{5000};

    // The module's device, from a successful open until its close has returned. It is null
    // otherwise, and the entry points then return an error or do nothing.
    std::atomic<audio_remote_hw_device*> device{nullptr};
    // What the library holds as its device. It is part of State, which is never destroyed, so the
    // address stays valid for as long as the process runs.
    audio_remote_hw_device record{};
    LibrarySlots library;

    std::mutex mutex;
    std::condition_variable closedChanged;
    // Set under the mutex together with closeTime, so whoever sees the flag also sees a usable
    // time.
    bool closeReturned = false;
    Clock::time_point closeTime;
    LifecycleFigures lifecycle;
    StreamFigures stream;
    NotifyFigures notifies;
    std::vector<SessionCall> registrations;
    std::vector<SessionCall> unregistrations;
    std::string argumentFault;
    std::string slotFault;
    std::string afterCloseFault;
};

// Never destroyed: module threads may still call in while the process ends.
State& state() {
    static State* s = new State;
    return *s;
}

// Locks the mutex itself, so a caller that already holds it would deadlock. The member pointer
// picks which of the fault strings in State is set; a string that already holds a fault is left
// alone.
void noteFirst(std::string State::*fault, const std::string& what) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if ((s.*fault).empty())
        s.*fault = what;
}

// Upcalls: the proxy's side of the seven slots.
int openCtrl(const char* deviceId, const char* serviceId, int type);
void closeCtrl(const char* deviceId, const char* serviceId, int sessionId, int type);
void setParameter(const char* deviceId, const char* serviceId, int sessionId, int type,
                  audio_parameter_profile profile);
int openData(const char* deviceId, const char* serviceId, int type);
void closeData(const char* deviceId, const char* serviceId, int sessionId, int type);
void writeStream(const char* deviceId, const char* serviceId, int sessionId,
                 virtual_stream_data stream);
int readStream(const char* deviceId, const char* serviceId, int sessionId,
               virtual_stream_data stream);

// changedSlot compares against these same seven functions, so the two must be altered together;
// otherwise an untouched record would be reported as changed.
void fillSlots(audio_remote_hw_device* dev) {
    dev->open_ctrl_session_cb = openCtrl;
    dev->close_ctrl_session_cb = closeCtrl;
    dev->set_parameter_cb = setParameter;
    dev->open_data_session_cb = openData;
    dev->close_data_session_cb = closeData;
    dev->write_stream_buffer_cb = writeStream;
    dev->read_stream_buffer_cb = readStream;
}

// The first slot of the module's record that no longer holds what the proxy put there.
const char* changedSlot(const audio_remote_hw_device& dev) {
    if (dev.open_ctrl_session_cb != openCtrl)
        return "open_ctrl_session_cb";
    if (dev.close_ctrl_session_cb != closeCtrl)
        return "close_ctrl_session_cb";
    if (dev.set_parameter_cb != setParameter)
        return "set_parameter_cb";
    if (dev.open_data_session_cb != openData)
        return "open_data_session_cb";
    if (dev.close_data_session_cb != closeData)
        return "close_data_session_cb";
    if (dev.write_stream_buffer_cb != writeStream)
        return "write_stream_buffer_cb";
    if (dev.read_stream_buffer_cb != readStream)
        return "read_stream_buffer_cb";
    return nullptr;
}

// Does nothing while no device is open. `when` goes into the reported text, as in "the module
// changed set_parameter_cb (seen at deinit)".
void checkSlots(const char* when) {
    audio_remote_hw_device* dev = state().device.load();
    if (dev == nullptr)
        return;
    // The module owns the record and may be writing it right now, which is the fault looked for.
    audio_remote_hw_device copy;
    std::memcpy(&copy, static_cast<const void*>(dev), sizeof copy);
    if (const char* slot = changedSlot(copy))
        noteFirst(&State::slotFault,
                  std::string("the module changed ") + slot + " (seen " + when + ")");
}

// Every upcall passes through one of these: it checks what is common to all of them and says
// whether the library may be called.
class Upcall {
  public:
    // An upcall after close or before init ends the constructor with mForward false, while a null
    // id is only noted and the call still goes on. The close test comes first, so a late upcall is
    // not also reported for its ids.
    Upcall(const char* name, const char* deviceId, const char* serviceId) : mName(name) {
        State& s = state();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.closeReturned) {
                const auto after =
                    std::chrono::duration_cast<milliseconds>(Clock::now() - s.closeTime);
                // Written directly rather than through noteFirst, which would lock the mutex held
                // here a second time. A write 120 ms late gives "write_stream_buffer_cb was called
                // 120 ms after close returned".
                if (s.afterCloseFault.empty())
                    s.afterCloseFault = std::string(name) + " was called " +
                                        std::to_string(after.count()) + " ms after close returned";
                mForward = false;
                return;
            }
        }
        // A module that calls a slot set by fillProbeSlots ends up here, since no library callback
        // has been stored yet. The lock is released by now, as fault takes it again.
        if (s.library.openCtrl.load() == nullptr) {
            fault("was called on a device that was never initialised");
            mForward = false;
            return;
        }
        if (deviceId == nullptr || serviceId == nullptr)
            fault("got a null deviceId or serviceId");
    }

    bool forward() const { return mForward; }

    void fault(const std::string& what) const {
        noteFirst(&State::argumentFault, std::string(mName) + " " + what);
    }

    // An unknown type does not hold the call back. Type 2 is noted as "got device type 2 (known:
    // 0, 1)", unless an earlier argument fault is already kept.
    void checkType(int type) const {
        if (type != 0 && type != 1)
            fault("got device type " + std::to_string(type) + " (known: 0, 1)");
    }

    // A null pointer is accepted as long as len is 0. With len 640 and null data the result is
    // false and the caller leaves the library out, as there are no 640 bytes to work on.
    bool checkStream(const virtual_stream_data& stream) const {
        if (stream.len != 0 && stream.data == nullptr) {
            fault("got len " + std::to_string(stream.len) + " with null data");
            return false;
        }
        return true;
    }

  private:
    const char* mName;
    bool mForward = true;
};

// The module gets the library's own result, or -1 when the call is held back after close or before
// init.
int openCtrl(const char* deviceId, const char* serviceId, int type) {
    Upcall u("open_ctrl_session_cb", deviceId, serviceId);
    u.checkType(type);
    return u.forward() ? state().library.openCtrl.load()(deviceId, serviceId, type) : -1;
}

void closeCtrl(const char* deviceId, const char* serviceId, int sessionId, int type) {
    Upcall u("close_ctrl_session_cb", deviceId, serviceId);
    u.checkType(type);
    if (u.forward())
        state().library.closeCtrl.load()(deviceId, serviceId, sessionId, type);
}

void setParameter(const char* deviceId, const char* serviceId, int sessionId, int type,
                  audio_parameter_profile profile) {
    // Only the ids and the type are checked; the profile is passed on as it came.
    Upcall u("set_parameter_cb", deviceId, serviceId);
    u.checkType(type);
    if (u.forward())
        state().library.setParameter.load()(deviceId, serviceId, sessionId, type, profile);
}

int openData(const char* deviceId, const char* serviceId, int type) {
    Upcall u("open_data_session_cb", deviceId, serviceId);
    u.checkType(type);
    return u.forward() ? state().library.openData.load()(deviceId, serviceId, type) : -1;
}

void closeData(const char* deviceId, const char* serviceId, int sessionId, int type) {
    Upcall u("close_data_session_cb", deviceId, serviceId);
    u.checkType(type);
    if (u.forward())
        state().library.closeData.load()(deviceId, serviceId, sessionId, type);
}

void writeStream(const char* deviceId, const char* serviceId, int sessionId,
                 virtual_stream_data stream) {
    Upcall u("write_stream_buffer_cb", deviceId, serviceId);
    // checkStream is asked first, so that a bad buffer is noted even for an upcall that is not
    // forwarded.
    if (!u.checkStream(stream) || !u.forward())
        return;
    state().library.write.load()(deviceId, serviceId, sessionId, stream);
    State& s = state();
    // Locked only once the library has returned. Held across the call, the mutex would make
    // upcalls on other threads, and the drive's reads of the figures, wait for the library.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stream.writes++;
    s.stream.bytesWritten += stream.len;
}

int readStream(const char* deviceId, const char* serviceId, int sessionId,
               virtual_stream_data stream) {
    Upcall u("read_stream_buffer_cb", deviceId, serviceId);
    // A read that is held back gives 0 bytes and does not count in the figures.
    if (!u.checkStream(stream) || !u.forward())
        return 0;
    const int got = state().library.read.load()(deviceId, serviceId, sessionId, stream);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stream.reads++;
    if (got > 0)
        s.stream.bytesRead += static_cast<uint64_t>(got);
    // The sign is tested before the cast, because -1 as uint32_t is 4294967295 and would pass for
    // a full read. With len 1024, a result of 512 adds 512 bytes and one short read, while -1 adds
    // no bytes but also counts as short.
    if (got < 0 || static_cast<uint32_t>(got) < stream.len)
        s.stream.shortReads++;
    return got;
}

// Entry points: the proxy's device, passed on to the module's.

audio_remote_hw_device* realDevice() {
    return state().device.load();
}

// The argument is the proxy's own record, so it is ignored and the module's close gets the
// module's device. Begin and end bracket just that call, which lets the supervisor name it if it
// hangs.
int deviceClose(hw_device_t* /*device*/) {
    State& s = state();
    audio_remote_hw_device* dev = realDevice();
    if (dev == nullptr)
        return -EINVAL;
    s.channel->begin("close", Check::CloseTime, s.limit);
    const auto start = Clock::now();
    const int rc = dev->common.close(&dev->common);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    s.channel->end("close");
    {
        // Taken only after the module's close: a module may still make upcalls from inside close,
        // and Upcall needs this mutex.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.lifecycle.closes++;
        s.lifecycle.closeRc = rc;
        s.lifecycle.closeTime = took;
        s.closeReturned = true;
        s.closeTime = Clock::now();
    }
    // Cleared only now that close has returned. Later notifications and a second close find null
    // and stop here, instead of reaching a record the module may have freed.
    s.device.store(nullptr);
    // Wakes waitClosed. The flag it tests was set under the mutex above, so the wakeup cannot be
    // missed.
    s.closedChanged.notify_all();
    return rc;
}

// `proxied` is the record moduleOpen gave the library, which has written its callbacks into it by
// now. They move into State, and the module's record gets the proxy's functions instead.
int deviceInit(audio_remote_hw_device* proxied) {
    State& s = state();
    audio_remote_hw_device* dev = realDevice();
    if (dev == nullptr)
        return -EINVAL;
    // All seven are stored before the module's init runs, because the module may make upcalls from
    // inside init and these are then forwarded at once.
    s.library.openCtrl = proxied->open_ctrl_session_cb;
    s.library.closeCtrl = proxied->close_ctrl_session_cb;
    s.library.setParameter = proxied->set_parameter_cb;
    s.library.openData = proxied->open_data_session_cb;
    s.library.closeData = proxied->close_data_session_cb;
    s.library.write = proxied->write_stream_buffer_cb;
    s.library.read = proxied->read_stream_buffer_cb;
    fillSlots(dev);
    s.channel->begin("init", Check::InitAndRegistration, s.limit);
    const int rc = dev->init(dev);
    s.channel->end("init");
    {
        // Not held during init for the same reason: an upcall made inside init takes this mutex in
        // Upcall and would never get it.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.lifecycle.inits++;
        s.lifecycle.initRc = rc;
    }
    checkSlots("when init returned");
    return rc;
}

void deviceDeinit(audio_remote_hw_device* /*proxied*/) {
    State& s = state();
    audio_remote_hw_device* dev = realDevice();
    if (dev == nullptr)
        return;
    // Looked at before the module's deinit runs, so what the module does to its record during
    // teardown does not count as a changed slot.
    checkSlots("at deinit");
    s.channel->begin("deinit", Check::DeinitTime, s.limit);
    const auto start = Clock::now();
    dev->deinit(dev);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    s.channel->end("deinit");
    // The count and the time are stored only once deinit has returned, so a deinit that hangs
    // still reads as 0 calls here. The end message is sent first.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lifecycle.deinits++;
    s.lifecycle.deinitTime = took;
}

// A null id is kept as the text "(null)", since building a std::string from a null pointer is
// undefined. The ids are copied, so the entry outlives the caller's buffers.
SessionCall sessionCall(const char* deviceId, const char* serviceId, int type) {
    SessionCall call;
    call.deviceId = deviceId != nullptr ? deviceId : "(null)";
    call.serviceId = serviceId != nullptr ? serviceId : "(null)";
    call.type = type;
    return call;
}

int registerSession(const char* deviceId, const char* serviceId, int type) {
    audio_remote_hw_device* dev = realDevice();
    if (dev == nullptr)
        return -ENODEV;
    SessionCall call = sessionCall(deviceId, serviceId, type);
    // The arguments go to the module unchanged, null ids included. The call is listed only after
    // it has returned, so an entry in registrations always has its final rc.
    call.rc = dev->register_session(deviceId, serviceId, type);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.registrations.push_back(call);
    return call.rc;
}

int unregisterSession(const char* deviceId, const char* serviceId, int type) {
    audio_remote_hw_device* dev = realDevice();
    if (dev == nullptr)
        return -ENODEV;
    // Done before the module sees the call, so a change made during streaming is put down to the
    // time before unregistering.
    checkSlots("at unregister_session");
    SessionCall call = sessionCall(deviceId, serviceId, type);
    call.rc = dev->unregister_session(deviceId, serviceId, type);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.unregistrations.push_back(call);
    return call.rc;
}

// Called after the module's function has returned, so a count above 0 means that a result was
// delivered and taken. Notifications that arrive with no device open are dropped and not counted.
void countNotify(uint32_t NotifyFigures::*which) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.notifies.*which += 1;
}

void notifyOpenControl(int sessionId, int optRet) {
    if (audio_remote_hw_device* dev = realDevice()) {
        dev->notify_open_control_session_result(sessionId, optRet);
        countNotify(&NotifyFigures::openControl);
    }
}

void notifySetParameter(int sessionId, int seqnum, int optRet) {
    if (audio_remote_hw_device* dev = realDevice()) {
        dev->notify_set_parameter_result(sessionId, seqnum, optRet);
        countNotify(&NotifyFigures::setParameter);
    }
}

void notifyOpenData(int sessionId, int optRet) {
    if (audio_remote_hw_device* dev = realDevice()) {
        dev->notify_open_data_session_result(sessionId, optRet);
        countNotify(&NotifyFigures::openData);
    }
}

// The module argument is the proxy's own gModule, so the module under test comes from State. On
// success the library gets the proxy's record and the module's device stays in State.
int moduleOpen(const hw_module_t* /*module*/, const char* id, hw_device_t** device) {
    State& s = state();
    hw_device_t* opened = nullptr;
    s.channel->begin("open", Check::InitAndRegistration, s.limit);
    const int rc = s.real->methods->open(s.real, id, &opened);
    s.channel->end("open");
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.lifecycle.opens++;
        s.lifecycle.openRc = rc;
    }
    // A module that returns 0 but sets no device is turned into -ENODEV, so the library does not
    // go on with a null device. openRc still holds the module's own 0 in that case.
    if (rc != 0 || opened == nullptr) {
        *device = nullptr;
        return rc != 0 ? rc : -ENODEV;
    }
    auto* dev = reinterpret_cast<audio_remote_hw_device*>(opened);
    audio_remote_hw_device& r = s.record;
    // Starts from an empty record, so callbacks from an earlier open cannot linger. Tag, version
    // and module are the module's own, while every function pointer set below is the proxy's.
    r = audio_remote_hw_device{};
    r.common.tag = dev->common.tag;
    r.common.version = dev->common.version;
    r.common.module = dev->common.module;
    r.common.close = deviceClose;
    r.init = deviceInit;
    r.deinit = deviceDeinit;
    r.register_session = registerSession;
    r.notify_open_control_session_result = notifyOpenControl;
    r.notify_set_parameter_result = notifySetParameter;
    r.notify_open_data_session_result = notifyOpenData;
    r.unregister_session = unregisterSession;
    // Stored before the record is handed out, because each entry point finds the module's device
    // through this pointer.
    s.device.store(dev);
    *device = &r.common;
    return 0;
}

hw_module_methods_t gMethods = {moduleOpen};
// Its address is handed to interposeModule, so it has static storage. Calls through its methods
// table end up in moduleOpen.
hw_module_t gModule = {
    HARDWARE_MODULE_TAG, 1,         0,       kClass, "audioremote-check-module proxy",
    "audioremote host",  &gMethods, nullptr, {},
};

}  // namespace

// State is filled before the module is interposed, as moduleOpen uses all three values. The
// pointers are kept, not copied: the module and the channel must outlive every later call.
void install(const hw_module_t* real, const Channel* channel, milliseconds limit) {
    State& s = state();
    s.real = real;
    s.channel = channel;
    s.limit = limit;
    interposeModule(kClass, kInstance, &gModule);
}

// Needs no install first: an upcall made before init touches only the mutex and the null library
// pointer, and is then noted as a fault.
void fillProbeSlots(audio_remote_hw_device* dev) {
    fillSlots(dev);
}

// Like the getters below, returns a copy made under the mutex, so the fields of one result belong
// together. Two getters called in a row may show different moments.
LifecycleFigures lifecycle() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().lifecycle;
}

StreamFigures stream() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().stream;
}

NotifyFigures notifies() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().notifies;
}

std::vector<SessionCall> registrations() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().registrations;
}

std::vector<SessionCall> unregistrations() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().unregistrations;
}

std::string argumentFault() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().argumentFault;
}

std::string slotFault() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().slotFault;
}

std::string afterCloseFault() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().afterCloseFault;
}

bool closed() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().closeReturned;
}

// The predicate lets a close that came before the call count at once and keeps a spurious wakeup
// from ending the wait. False means the timeout passed without close returning.
bool waitClosed(milliseconds timeout) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.closedChanged.wait_for(lock, timeout, [&s] { return s.closeReturned; });
}

}  // namespace proxy
}  // namespace checkmodule
