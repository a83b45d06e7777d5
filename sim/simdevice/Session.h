// One session the client registered with the device: a thread of its own that opens a control
// session, sets the stream parameters, opens a data session, plays the tone, reads it back,
// and closes both sessions again, all through the upcalls the library installed.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <audio_remote_hw_device.h>
#include <simdevice/sim_device.h>

#include "NoticeBoard.h"

namespace simdevice {

// The library's upcalls, copied from the device record when the session is registered.
struct Upcalls {
    open_session_cb_t openCtrl = nullptr;
    close_session_cb_t closeCtrl = nullptr;
    set_parameter_cb_t setParameter = nullptr;
    open_session_cb_t openData = nullptr;
    close_session_cb_t closeData = nullptr;
    write_stream_buffer_cb_t write = nullptr;
    read_stream_buffer_cb_t read = nullptr;

    static Upcalls from(const audio_remote_hw_device& record);
    bool complete() const;
};

struct SessionSetup {
    std::string deviceId;
    std::string serviceId;
    int type = 0;
    Upcalls upcalls;
    sim_device_config config{};
    uint32_t periodUs = 0;
};

class Session {
  public:
    // Starts the thread; throws std::system_error when no thread can be made.
    static std::shared_ptr<Session> start(SessionSetup setup);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool matches(const std::string& deviceId, const std::string& serviceId, int type) const;
    bool finished() const;
    // Asks the thread to end at its next step; it makes no upcall after it has seen this.
    void requestStop();
    // requestStop, then join: the thread ends within the upcall it may be in. False only when
    // called on the session's own thread (the device stopped from inside one of its upcalls),
    // which cannot join itself: the thread is detached and finishes alone (it owns all it uses).
    bool stopAndJoin();

  private:
    explicit Session(SessionSetup setup);
    void run();
    // The road; returns why it stopped early, or "" when it ran to the end.
    std::string road();
    bool awaitResult(Notice kind, int sessionId, const char* what, std::string* failure);

    const SessionSetup mSetup;
    std::atomic<bool> mStop{false};
    mutable std::mutex mMutex;
    bool mFinished = false;
    std::thread mThread;
};

}  // namespace simdevice
