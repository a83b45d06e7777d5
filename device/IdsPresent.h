// Every upcall gets the device's ids as C strings, and a null one cannot become a JSON text.
#pragma once

#include <android/log.h>

#include "LogTag.h"

namespace VIR_AUDIO_REMOTE {

// False, with the upcall's error line, when either id is null.
inline bool IdsPresent(const char* upcall, const char* deviceId, const char* serviceId) {
    if (deviceId != nullptr && serviceId != nullptr) {
        return true;
    }
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: input para null", upcall);
    return false;
}

}  // namespace VIR_AUDIO_REMOTE
