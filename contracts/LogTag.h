// The one tag every line of the library is logged under; whoever reads its log uses it too.
#pragma once

namespace VIR_AUDIO_REMOTE {

constexpr const char* kLogTag = "KORVA_AUDIO_SERVER";

}  // namespace VIR_AUDIO_REMOTE
