#include <program/ServiceHost.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include <android/binder_process.h>
#include <android/log.h>
#include <host/binder_host.h>

namespace arhost {

namespace {
constexpr const char* kTag = "SERVICE_HOST";
}  // namespace

std::string ServiceHost::defaultLibraryPath() {
    const char* fromEnv = std::getenv("AR_SERVICE_LIBRARY");
    if (fromEnv != nullptr && fromEnv[0] != '\0')
        return fromEnv;
    return AR_DEFAULT_SERVICE_LIBRARY;
}

ServiceHost::ServiceHost(std::string libraryPath, uint32_t poolThreads)
    : mLibraryPath(std::move(libraryPath)), mPoolThreads(poolThreads) {}

bool ServiceHost::load(std::string* error) {
    if (mEntry != nullptr)
        return true;
    if (mLibrary == nullptr) {
        mLibrary = dlopen(mLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (mLibrary == nullptr) {
            const char* reason = dlerror();
            *error = "cannot load " + mLibraryPath + ": " + (reason != nullptr ? reason : "?");
            return false;
        }
    }
    mEntry = reinterpret_cast<audioremote::ServiceEntry>(dlsym(mLibrary, kEntryName));
    if (mEntry == nullptr) {
        *error = mLibraryPath + " has no " + kEntryName;
        return false;
    }
    return true;
}

bool ServiceHost::start(std::string* error) {
    if (!load(error))
        return false;
    __android_log_print(ANDROID_LOG_INFO, kTag, "loaded %s", mLibraryPath.c_str());
    return audioremote::startService(mEntry, mPoolThreads, error);
}

void ServiceHost::serve() {
    ABinderProcess_joinThreadPool();
}

void ServiceHost::stop() {
    binder_host::stopThreadPool();
}

}  // namespace arhost
