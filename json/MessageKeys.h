// Member names shared by every message; built at library load.
#pragma once

#include <string>

namespace VIR_AUDIO_REMOTE {

extern const std::string KEY_DEVICE_ID;       // "deviceId"
extern const std::string KEY_SERVICE_ID;      // "serviceId"
extern const std::string KEY_SESSION_ID;      // "sessionId"
extern const std::string KEY_OPT_RET;         // "OptRet"
extern const std::string KEY_SEQNUM;          // "seqnum"
extern const std::string KEY_TYPE;            // "type"
extern const std::string KEY_HEAD;            // "head"
extern const std::string KEY_LEN;             // "len"
extern const std::string KEY_STREAM_RESERVED; // "streamReserved"
extern const std::string KEY_RESERVED;        // "reserved"
extern const std::string KEY_SAMPLE_RATE;     // "sampleRate"
extern const std::string KEY_CHANNEL_MASK;    // "channelMask"
extern const std::string KEY_AUDIO_FORMAT;    // "audioFormat"

}  // namespace VIR_AUDIO_REMOTE
