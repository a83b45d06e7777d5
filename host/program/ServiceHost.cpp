/*
 * Loads the service library into this process, calls its entry point and checks that the service
 * got published. A successful start comes first, then serve lends the calling thread to the binder
 * pool until stop, called from another thread, ends it. The library stays loaded after stop.
 */
#include <program/ServiceHost.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/log.h>
#include <host/binder_host.h>

namespace arhost {

namespace {
constexpr const char* kTag = "SERVICE_HOST";
using EntryFn = int32_t (*)();
}  // namespace

// A variable that is set but empty counts as unset.
std::string ServiceHost::defaultLibraryPath() {
    const char* fromEnv = std::getenv("AR_SERVICE_LIBRARY");
    if (fromEnv != nullptr && fromEnv[0] != '\0')
        return fromEnv;
    return AR_DEFAULT_SERVICE_LIBRARY;
}

ServiceHost::ServiceHost(std::string libraryPath) : mLibraryPath(std::move(libraryPath)) {}

bool ServiceHost::start(std::string* error) {
    ABinderProcess_startThreadPool();
    // The handle is kept, so a repeated start skips the loading but calls the entry point again.
    if (mLibrary == nullptr) {
        // RTLD_NOW makes unresolved functions fail here, where dlerror can explain them, not at a
        // first call later.
        mLibrary = dlopen(mLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (mLibrary == nullptr) {
            const char* reason = dlerror();
            *error = "cannot load " + mLibraryPath + ": " + (reason != nullptr ? reason : "?");
            return false;
        }
    }
    auto entry = reinterpret_cast<EntryFn>(dlsym(mLibrary, kEntryName));
    if (entry == nullptr) {
        *error = mLibraryPath + " has no " + kEntryName;
        return false;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "loaded %s, calling %s", mLibraryPath.c_str(),
                        kEntryName);
    int32_t rc = entry();
    // Success is judged by this lookup; the entry point's return value only appears in the error
    // text.
    ndk::SpAIBinder published(AServiceManager_checkService(kServiceInstance));
    if (published.get() == nullptr) {
        *error = std::string(kEntryName) + " returned " + std::to_string(rc) + " but " +
                 kServiceInstance + " is not published";
        return false;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "serving %s", kServiceInstance);
    return true;
}

void ServiceHost::serve() {
    ABinderProcess_joinThreadPool();
}

void ServiceHost::stop() {
    binder_host::stopThreadPool();
}

}  // namespace arhost
