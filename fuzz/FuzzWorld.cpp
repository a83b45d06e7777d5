/*
 * Keeps one service and client alive across fuzz inputs, so what an input changes carries into the
 * next one until Restore resets it. The first ServiceWorld call does the setup, and later calls
 * return the same object. A failed check in setup or in Restore aborts through Fault.
 */
#include "FuzzWorld.h"

#include <cstdio>
#include <cstdlib>

#include <android/binder_manager.h>
#include <android/log.h>
#include <host/log_capture.h>

#include "ServiceInstance.h"
#include "connection/AudioRemoteConnect.h"

namespace ar_fuzz {

void Fault(const char* target, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    // abort need not flush stdio, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

void QuietLog() {
    host_log::setMinPrintPriority(ANDROID_LOG_SILENT);
}

namespace {

bool CallbackStored() {
    // The callback pointer is shared, so it is read under lock 0 and only the result leaves the
    // lock.
    VIR_AUDIO_REMOTE::ThreadLock(0);
    const bool stored = VIR_AUDIO_REMOTE::AudioRemoteConnect::connectDevInterface != nullptr;
    VIR_AUDIO_REMOTE::ThreadUnLock(0);
    return stored;
}

World* MakeWorld() {
    QuietLog();
    auto* world = new World;
    CreateIAudioRemoteConnectDefault();
    // checkService does not wait for a name to appear, so the service must be created first.
    world->service =
        ndk::SpAIBinder(AServiceManager_checkService(VIR_AUDIO_REMOTE::kServiceInstance));
    if (world->service.get() == nullptr) {
        Fault("setup", "the service was not published");
    }
    if (world->client.registerWith(world->service).ret != 0) {
        Fault("setup", "the client could not register");
    }
    return world;
}

}  // namespace

World& ServiceWorld() {
    static World* world = MakeWorld();
    return *world;
}

void Restore(World& world) {
    world.device.setResult("register_session", 0);
    world.device.setResult("unregister_session", 0);
    world.device.clearCalls();
    world.client.clearRequests();
    // Registers again only if the input left no callback; otherwise the short circuit keeps the
    // existing registration.
    if (!CallbackStored() && world.client.registerWith(world.service).ret != 0) {
        Fault("restore", "the client could not register again");
    }
}

}  // namespace ar_fuzz
