#include "Messages.h"

#include "BenchWorld.h"
#include "MessageCodes.h"

namespace ar_bench {
namespace {

using namespace VIR_AUDIO_REMOTE;  // the message codes

// A well-formed result for an open control session, padded to `bytes` with a member the
// handler never reads.
std::string PaddedResult(size_t bytes) {
    const std::string head = "{\"sessionId\":3,\"OptRet\":0,\"pad\":\"";
    const std::string tail = "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
}

}  // namespace

const std::vector<PostCase>& postCases() {
    static const std::vector<PostCase> cases = [] {
        const std::string ids = std::string("{\"deviceId\":\"") + kDeviceId +
                                "\",\"serviceId\":\"" + kServiceId + "\",\"type\":0}";
        std::string largeMalformed = PaddedResult(kLargeBytes);
        largeMalformed.pop_back();
        // Key 40005 unregisters nothing the bench relies on, and 40004 registers a session
        // with a device that always accepts, so every case can repeat.
        return std::vector<PostCase>{
            {"40001", KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT, "{\"sessionId\":3,\"OptRet\":0}", 0},
            {"40002", KEY_NOTIFY_SET_PARAMETER_RESULT, "{\"sessionId\":3,\"OptRet\":0,\"seqnum\":9}",
             0},
            {"40003", KEY_NOTIFY_OPEN_DATA_SESSION_RESULT, "{\"sessionId\":3,\"OptRet\":0}", 0},
            {"40004", KEY_INIT_REGISTER_SESSION, ids, 0},
            {"40005", KEY_UNINIT_REGISTER_SESSION, ids, 0},
            {"malformed", KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT, "{\"sessionId\":3,\"OptRet\":",
             -9},
            {"valid large", KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT, PaddedResult(kLargeBytes), 0},
            {"malformed large", KEY_NOTIFY_OPEN_CONTROL_SESSION_RESULT, largeMalformed, -9},
        };
    }();
    return cases;
}

const std::vector<int64_t>& streamSizes() {
    static const std::vector<int64_t> sizes = {1920, 65536, static_cast<int64_t>(kLargeBytes)};
    return sizes;
}

void streamSizeArgs(benchmark::internal::Benchmark* bench) {
    bench->ArgName("bytes");
    for (int64_t bytes : streamSizes()) {
        bench->Arg(bytes);
    }
}

virtual_stream_data streamOf(std::vector<uint8_t>& buffer) {
    virtual_stream_data stream{};
    stream.type = 1;
    stream.len = static_cast<uint32_t>(buffer.size());
    stream.data = buffer.data();
    return stream;
}

std::string openAnswer(int32_t sessionId) {
    return "{\"sessionId\":" + std::to_string(sessionId) + "}";
}

}  // namespace ar_bench
