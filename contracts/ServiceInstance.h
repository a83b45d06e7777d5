// The name the service is published under and its clients look it up by: the interface's
// descriptor followed by "/default". The library builds it from the generated descriptor; this
// spelling is for everyone who has no need of the generated headers to name it.
#pragma once

namespace VIR_AUDIO_REMOTE {

constexpr const char* kServiceInstance =
    "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/default";

}  // namespace VIR_AUDIO_REMOTE
