/*
 * Defines the JSON key strings. The header's extern declarations give these const objects external
 * linkage, and static initializers in other source files must not read them, since initialization
 * order between files is unspecified.
 */
#include "json/MessageKeys.h"

namespace VIR_AUDIO_REMOTE {

const std::string KEY_DEVICE_ID = "deviceId";
const std::string KEY_SERVICE_ID = "serviceId";
const std::string KEY_SESSION_ID = "sessionId";
const std::string KEY_OPT_RET = "OptRet";
const std::string KEY_SEQNUM = "seqnum";
const std::string KEY_TYPE = "type";
const std::string KEY_HEAD = "head";
const std::string KEY_LEN = "len";
const std::string KEY_STREAM_RESERVED = "streamReserved";
const std::string KEY_RESERVED = "reserved";
const std::string KEY_SAMPLE_RATE = "sampleRate";
const std::string KEY_CHANNEL_MASK = "channelMask";
const std::string KEY_AUDIO_FORMAT = "audioFormat";

}  // namespace VIR_AUDIO_REMOTE
