// Sits between the library and the module under test: the library opens, initialises and
// closes the proxy's device, which passes every call on to the module's device and every upcall
// back to the library, and on the way counts the calls, times deinit and close, checks each
// upcall's arguments, and watches the callback slots and for upcalls after close.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <audio_remote_hw_device.h>
#include <hardware/hardware.h>

#include "Channel.h"

namespace checkmodule {

struct LifecycleFigures {
    uint32_t opens = 0;
    uint32_t inits = 0;
    uint32_t deinits = 0;
    uint32_t closes = 0;
    int openRc = 0;
    int initRc = 0;
    int closeRc = 0;
    std::chrono::milliseconds deinitTime{0};
    std::chrono::milliseconds closeTime{0};
};

struct StreamFigures {
    uint32_t writes = 0;
    uint32_t reads = 0;
    // Reads the library answered with fewer bytes than the module asked for.
    uint32_t shortReads = 0;
    uint64_t bytesWritten = 0;
    uint64_t bytesRead = 0;
};

// One call of register_session or unregister_session as the module got it.
struct SessionCall {
    std::string deviceId;
    std::string serviceId;
    int type = 0;
    int rc = 0;
};

struct NotifyFigures {
    uint32_t openControl = 0;
    uint32_t setParameter = 0;
    uint32_t openData = 0;
};

namespace proxy {

// From now on the library's lookup of audio.r_connect finds the proxy, which opens `real`. Open,
// init, deinit and close are announced on `channel` with `limit`.
void install(const hw_module_t* real, const Channel* channel, std::chrono::milliseconds limit);

// Fills the seven slots of a device the checker opened itself, so that a module that calls
// one before init is reported rather than calling null.
void fillProbeSlots(audio_remote_hw_device* dev);

LifecycleFigures lifecycle();
StreamFigures stream();
NotifyFigures notifies();
std::vector<SessionCall> registrations();
std::vector<SessionCall> unregistrations();

// The first fault of each kind, "" while there is none.
std::string argumentFault();
std::string slotFault();
std::string afterCloseFault();

// True once the library's close of the proxy's device has returned.
bool closed();
bool waitClosed(std::chrono::milliseconds timeout);

}  // namespace proxy
}  // namespace checkmodule
