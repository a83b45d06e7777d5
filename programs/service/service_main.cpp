// vendor.qarvo.hardware.audioremote-service: hosts the service library on the device. init
// starts it (see the .rc beside this file) and restarts it whenever it exits.
#include <cstdlib>
#include <string>

#include <android/binder_process.h>
#include <android/log.h>

#include "ServiceStart.h"

extern "C" int32_t CreateIAudioRemoteConnectDefault();

int main() {
    std::string why;
    if (!audioremote::startService(CreateIAudioRemoteConnectDefault,
                                   audioremote::kDefaultPoolThreads, &why)) {
        // Exiting lets init restart the service after its restart period.
        __android_log_print(ANDROID_LOG_ERROR, "SERVICE_HOST", "not serving: %s", why.c_str());
        return EXIT_FAILURE;
    }
    ABinderProcess_joinThreadPool();
    // The pool never returns on a device; if it does, the service is gone.
    __android_log_print(ANDROID_LOG_ERROR, "SERVICE_HOST", "binder pool ended");
    return EXIT_FAILURE;
}
