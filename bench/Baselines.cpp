// The work each path cannot avoid, done with bare jsoncpp and memcpy: what the ratios divide by.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/json.h>

#include "BenchWorld.h"
#include "MessageCodes.h"
#include "Messages.h"

namespace ar_bench {
namespace {

using namespace VIR_AUDIO_REMOTE;  // the message codes

const std::string kDevice = "deviceId";
const std::string kService = "serviceId";
const std::string kSession = "sessionId";
const std::string kHead = "head";
const std::string kLen = "len";
const std::string kType = "type";
const std::string kStreamReserved = "streamReserved";
const std::string kReserved = "reserved";
const std::string kOptRet = "OptRet";
const std::string kSeqnum = "seqnum";

std::string Write(const Json::Value& value) {
    Json::FastWriter writer;
    return writer.write(value);
}

bool Parse(const std::string& text, Json::Value& value) {
    Json::Reader reader(Json::Features::strictMode());
    return reader.parse(text, value, true);
}

bool LookUpInt(const Json::Value& object, const std::string& key, int32_t& out) {
    if (!object.isMember(key)) {
        return false;
    }
    const Json::Value& member = object[key];
    if (member.isNull() || !member.isInt()) {
        return false;
    }
    out = member.asInt();
    return true;
}

bool LookUpString(const Json::Value& object, const std::string& key, std::string& out) {
    if (!object.isMember(key)) {
        return false;
    }
    const Json::Value& member = object[key];
    if (member.isNull() || !member.isString()) {
        return false;
    }
    out = member.asString();
    return true;
}

Json::Value Ids() {
    Json::Value request;
    request[kDevice] = kDeviceId;
    request[kService] = kServiceId;
    return request;
}

// Open requests: write the request, parse the client's answer, read the session id.
void BM_Codec_OpenSession(benchmark::State& state) {
    const std::string answer = "{\"sessionId\":4711}";
    for (auto _ : state) {
        std::string text = Write(Ids());
        benchmark::DoNotOptimize(text);
        Json::Value reply;
        int32_t sessionId = 0;
        Parse(answer, reply);
        LookUpInt(reply, kSession, sessionId);
        benchmark::DoNotOptimize(sessionId);
    }
}

void BM_Codec_CloseSession(benchmark::State& state) {
    for (auto _ : state) {
        Json::Value request = Ids();
        request[kSession] = Json::Value(static_cast<Json::Int>(7));
        std::string text = Write(request);
        benchmark::DoNotOptimize(text);
    }
}

void BM_Codec_SetParameter(benchmark::State& state) {
    for (auto _ : state) {
        Json::Value request = Ids();
        request[kSession] = Json::Value(static_cast<Json::Int>(7));
        request["sampleRate"] = Json::Value(static_cast<Json::UInt>(48000));
        request["channelMask"] = Json::Value(static_cast<Json::UInt>(3));
        request["audioFormat"] = Json::Value(static_cast<Json::UInt>(1));
        std::string text = Write(request);
        benchmark::DoNotOptimize(text);
    }
}

// The copies a stream buffer cannot avoid on the way: into the request record, into the
// parcel and out of it; a read adds the client's fill and the copy into the device's buffer.
// Each hop starts a cache line further into its page: buffers at the same page offset send
// large copies down a slow path on some CPUs, and the baseline should not depend on that.
class Hops {
  public:
    Hops(size_t count, size_t bytes) : mBytes(bytes) {
        for (size_t i = 0; i < count; ++i) {
            mBuffers.emplace_back(bytes + (i + 1) * kLine);
        }
    }
    void copy(const std::vector<uint8_t>& from) {
        const uint8_t* source = from.data();
        for (size_t i = 0; i < mBuffers.size(); ++i) {
            uint8_t* target = mBuffers[i].data() + (i + 1) * kLine;
            std::memcpy(target, source, mBytes);
            benchmark::ClobberMemory();
            source = target;
        }
    }

  private:
    static constexpr size_t kLine = 64;
    size_t mBytes;
    std::vector<std::vector<uint8_t>> mBuffers;
};

void BM_Codec_WriteStream(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> device(bytes, 0x11);
    Hops hops(3, bytes);
    for (auto _ : state) {
        Json::Value request = Ids();
        request[kSession] = Json::Value(static_cast<Json::Int>(7));
        Json::Value head;
        head[kType] = Json::Value(static_cast<Json::UInt>(1));
        head[kLen] = Json::Value(static_cast<Json::UInt>(bytes));
        Json::Value reserved(Json::arrayValue);
        for (int i = 0; i < 2; ++i) {
            Json::Value item;
            item[kReserved] = Json::Value(static_cast<Json::UInt>(0));
            reserved.append(std::move(item));
        }
        head[kStreamReserved] = std::move(reserved);
        request[kHead] = std::move(head);
        std::string text = Write(request);
        benchmark::DoNotOptimize(text);
        hops.copy(device);
    }
}

void BM_Codec_ReadStream(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> client(bytes, 0x5a);
    Hops hops(4, bytes);
    for (auto _ : state) {
        Json::Value request = Ids();
        request[kSession] = Json::Value(static_cast<Json::Int>(7));
        Json::Value head;
        head[kLen] = Json::Value(static_cast<Json::UInt>(bytes));
        request[kHead] = std::move(head);
        std::string text = Write(request);
        benchmark::DoNotOptimize(text);
        hops.copy(client);
    }
}

void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> from(bytes, 0x11);
    Hops hop(1, bytes);
    for (auto _ : state) {
        hop.copy(from);
    }
}

// postMsg: parse the text and read the members its handler reads.
void BM_Codec_PostMsg(benchmark::State& state) {
    const int32_t key = static_cast<int32_t>(state.range(0));
    const PostCase post = postCase(key);
    for (auto _ : state) {
        Json::Value message;
        if (!Parse(post.text, message)) {
            benchmark::DoNotOptimize(message);
            continue;
        }
        int32_t first = 0;
        int32_t second = 0;
        int32_t third = 0;
        std::string device;
        std::string service;
        if (key == KEY_INIT_REGISTER_SESSION || key == KEY_UNINIT_REGISTER_SESSION) {
            LookUpString(message, kDevice, device);
            LookUpString(message, kService, service);
            LookUpInt(message, kType, first);
        } else {
            LookUpInt(message, kSession, first);
            LookUpInt(message, kOptRet, second);
            if (key == KEY_NOTIFY_SET_PARAMETER_RESULT) {
                LookUpInt(message, kSeqnum, third);
            }
        }
        benchmark::DoNotOptimize(first + second + third);
        benchmark::DoNotOptimize(device);
        benchmark::DoNotOptimize(service);
    }
}

void StreamSizes(benchmark::internal::Benchmark* bench) {
    bench->ArgName("bytes");
    for (int64_t bytes : streamSizes()) {
        bench->Arg(bytes);
    }
}

void PostKeys(benchmark::internal::Benchmark* bench) {
    bench->ArgName("key");
    for (int32_t key : postKeys()) {
        bench->Arg(key);
    }
}

BENCHMARK(BM_Codec_OpenSession)->UseRealTime();
BENCHMARK(BM_Codec_CloseSession)->UseRealTime();
BENCHMARK(BM_Codec_SetParameter)->UseRealTime();
BENCHMARK(BM_Codec_WriteStream)->Apply(StreamSizes)->UseRealTime();
BENCHMARK(BM_Codec_ReadStream)->Apply(StreamSizes)->UseRealTime();
BENCHMARK(BM_Memcpy)->Apply(StreamSizes)->UseRealTime();
BENCHMARK(BM_Codec_PostMsg)->Apply(PostKeys)->UseRealTime();

}  // namespace
}  // namespace ar_bench
