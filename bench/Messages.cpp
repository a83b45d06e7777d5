#include "Messages.h"

#include "BenchWorld.h"

namespace ar_bench {

const std::vector<int32_t>& postKeys() {
    static const std::vector<int32_t> keys = {40001, 40002, 40003, 40004, 40005, 0};
    return keys;
}

PostCase postCase(int32_t key) {
    const std::string ids = std::string("\"deviceId\":\"") + kDeviceId + "\",\"serviceId\":\"" +
                            kServiceId + "\",\"type\":0}";
    switch (key) {
        case 40001:
        case 40003:
            return {key, "{\"sessionId\":3,\"OptRet\":0}"};
        case 40002:
            return {key, "{\"sessionId\":3,\"OptRet\":0,\"seqnum\":9}"};
        case 40004:
        case 40005:
            return {key, "{" + ids};
        default:
            return {40001, "{\"sessionId\":3,\"OptRet\":"};
    }
}

const std::vector<int64_t>& streamSizes() {
    static const std::vector<int64_t> sizes = {1920, 7680, 65536};
    return sizes;
}

}  // namespace ar_bench
