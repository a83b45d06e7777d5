// A call to the client counts as failed when its status is absent or not OK.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_status.h>

namespace VIR_AUDIO_REMOTE {

inline bool CallSucceeded(const ndk::ScopedAStatus& status) {
    return status.get() != nullptr && AStatus_isOk(status.get());
}

}  // namespace VIR_AUDIO_REMOTE
