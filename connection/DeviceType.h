// The device types are 0 and 1, compared unsigned, so every negative type is invalid too.
#pragma once

namespace VIR_AUDIO_REMOTE {

inline bool IsValidDeviceType(int type) {
    return static_cast<unsigned int>(type) <= 1u;
}

}  // namespace VIR_AUDIO_REMOTE
