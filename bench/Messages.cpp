#include "Messages.h"

#include "BenchWorld.h"
#include "MessageCodes.h"

namespace ar_bench {

using namespace VIR_AUDIO_REMOTE;  // the message codes

const std::vector<int32_t>& postKeys() {
    static const std::vector<int32_t> keys = {KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT,
                                              KEY_NOTIFY_SET_PARAMETER_RESULT,
                                              KEY_NOTIFY_OPEN_DATA_SESSION_RESULT,
                                              KEY_INIT_REGISTER_SESSION,
                                              KEY_UNINIT_REGISTER_SESSION,
                                              0};
    return keys;
}

PostCase postCase(int32_t key) {
    const std::string ids = std::string("\"deviceId\":\"") + kDeviceId + "\",\"serviceId\":\"" +
                            kServiceId + "\",\"type\":0}";
    switch (key) {
        case KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT:
        case KEY_NOTIFY_OPEN_DATA_SESSION_RESULT:
            return {key, "{\"sessionId\":3,\"OptRet\":0}"};
        case KEY_NOTIFY_SET_PARAMETER_RESULT:
            return {key, "{\"sessionId\":3,\"OptRet\":0,\"seqnum\":9}"};
        case KEY_INIT_REGISTER_SESSION:
        case KEY_UNINIT_REGISTER_SESSION:
            return {key, "{" + ids};
        default:
            return {KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT, "{\"sessionId\":3,\"OptRet\":"};
    }
}

const std::vector<int64_t>& streamSizes() {
    static const std::vector<int64_t> sizes = {1920, 7680, 65536};
    return sizes;
}

}  // namespace ar_bench
