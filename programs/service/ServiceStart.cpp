/*
 * The pool is already running when the entry is called, and the entry's return code only goes into
 * the failure message: the lookup afterwards decides the result.
 */
#include "ServiceStart.h"

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/log.h>

namespace audioremote {

namespace {
constexpr const char* kTag = "SERVICE_HOST";
}  // namespace

// If the pool runs already, its size stays as it was and `poolThreads` has no effect.
bool startService(ServiceEntry entry, uint32_t poolThreads, std::string* why) {
    // The size counts only before the pool starts.
    if (!ABinderProcess_isThreadPoolStarted() &&
        !ABinderProcess_setThreadPoolMaxThreadCount(poolThreads)) {
        *why = "cannot set the binder pool to " + std::to_string(poolThreads) + " threads";
        return false;
    }
    ABinderProcess_startThreadPool();
    __android_log_print(ANDROID_LOG_INFO, kTag, "calling %s", kServiceEntryName);
    const int32_t rc = entry();
    // checkService looks once without waiting, so the entry must have registered the instance
    // before it returns.
    ndk::SpAIBinder published(AServiceManager_checkService(kServiceInstance));
    if (published.get() == nullptr) {
        *why = std::string(kServiceEntryName) + " returned " + std::to_string(rc) + " but " +
               kServiceInstance + " is not published";
        return false;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "serving %s", kServiceInstance);
    return true;
}

}  // namespace audioremote
