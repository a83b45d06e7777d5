// The client's answers to the device's upcalls: first as well-formed records whose ret, info
// and bytes are arbitrary, then as arbitrary reply parcels from a client that speaks the
// interface's name but not its wire format.
//
// Input: u8 mode (bit 0: raw replies), then steps until the input ends. A step is
//   u8 upcall (mod 7), u8 device type choice, u32 buffer length (mod 4097), then the answer
//   the client gives if it is called:
//     record: u8 flags (0x01 failed status, 0x02 ret is 0), i32 ret, u16 info length, info,
//             u32 byte count (mod 8193), bytes
//     raw:    u16 reply length, reply bytes (padded to whole words)
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/qarvo/hardware/audioremote/IAudioRemoteConnectCallback.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <host/binder_host.h>
#include <json/json.h>

#include "FakeClient.h"
#include "FuzzWorld.h"
#include "connection/AudioRemoteConnect.h"
#include "device/Upcalls.h"
#include "json/JsonUtil.h"
#include "json/MessageKeys.h"

namespace {

using namespace VIR_AUDIO_REMOTE;
using ar_test::ClientAnswer;
using ar_test::ClientRequest;

constexpr const char* kTarget = "client_answer_fuzzer";
constexpr int kTypes[] = {0, 1, 2, -1};

// The input of the step being run; the clients read their answers from it.
ar_fuzz::FuzzInput* gInput = nullptr;
bool gAnswered = false;
ClientAnswer gAnswer;

ClientAnswer RecordAnswer(const ClientRequest&) {
    ar_fuzz::FuzzInput& in = *gInput;
    ClientAnswer answer;
    const uint8_t flags = in.u8();
    answer.failStatus = (flags & 0x01) != 0;
    answer.ret = in.i32();
    if ((flags & 0x02) != 0) {
        answer.ret = 0;
    }
    answer.info = in.bytes(in.u16());
    const std::string bytes = in.bytes(in.u32() % 8193);
    answer.data.assign(bytes.begin(), bytes.end());
    gAnswered = true;
    gAnswer = answer;
    return answer;
}

// A client binder under the callback's interface name that answers every call with raw
// bytes. Every field of a parcel is whole little-endian words, so words carry any bytes.
binder_status_t RawTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel* reply) {
    std::string bytes = gInput->bytes(gInput->u16());
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + i);
        const uint32_t word = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        AParcel_writeInt32(reply, static_cast<int32_t>(word));
    }
    gAnswered = true;
    return STATUS_OK;
}

void* RawCreate(void* args) {
    return args;
}

void RawDestroy(void*) {}

struct Clients {
    Clients() {
        ar_fuzz::QuietLog();
        record.setResponder(RecordAnswer);
        recordProxy = record.proxy();
        binder_host::PeerScope scope(rawPeer);
        static AIBinder_Class* const clazz = AIBinder_Class_define(
            IAudioRemoteConnectCallback::descriptor, RawCreate, RawDestroy, RawTransact);
        rawBinder = ndk::SpAIBinder(AIBinder_new(clazz, nullptr));
    }
    std::shared_ptr<IAudioRemoteConnectCallback> raw() {
        binder_host::PeerScope scope(binder_host::kSelfPeer);
        return IAudioRemoteConnectCallback::fromBinder(rawBinder);
    }

    ar_test::FakeClient record{"fuzz-record-client"};
    std::shared_ptr<IAudioRemoteConnectCallback> recordProxy;
    binder_host::PeerId rawPeer = binder_host::newPeer("fuzz-raw-client");
    ndk::SpAIBinder rawBinder;
};

Clients& TheClients() {
    static Clients* clients = new Clients;
    return *clients;
}

void Register(std::shared_ptr<IAudioRemoteConnectCallback> callback) {
    ThreadLock(0);
    AudioRemoteConnect::connectDevInterface = std::move(callback);
    ThreadUnLock(0);
}

// What an open upcall returns for a record answer, by the rules for the client's answer.
int ExpectedOpen(const ClientAnswer& answer) {
    if (answer.failStatus || answer.ret != 0) {
        return -1;
    }
    Json::Value info;
    JsonUtil::StringToJsonValue(answer.info, info);
    int32_t session = 0;
    const int32_t rc = JsonUtil::JsonParseInt32(info, KEY_SESSION_ID, session);
    return rc == 0 ? session : rc;
}

void Step(ar_fuzz::FuzzInput& in, bool raw) {
    const uint8_t upcall = in.u8() % 7;
    const int type = kTypes[in.u8() % 4];
    const uint32_t len = in.u32() % 4097;
    // Exactly `len` bytes, so that the sanitizer sees any access past them.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[len]);
    for (uint32_t i = 0; i < len; ++i) {
        buffer[i] = static_cast<uint8_t>(i * 29 + 1);
    }
    virtual_stream_data stream{};
    stream.type = 1;
    stream.len = len;
    stream.data = buffer.get();

    gAnswered = false;
    gAnswer = ClientAnswer{};
    int result = 0;
    switch (upcall) {
        case 0:
            result = OpenCtrlSessionCB("d1", "s1", type);
            break;
        case 1:
            result = OpenDataSessionCB("d1", "s1", type);
            break;
        case 2:
            CloseCtrlSessionCB("d1", "s1", 3, type);
            break;
        case 3:
            CloseDataSessionCB("d1", "s1", 3, type);
            break;
        case 4:
            SetParameterCB("d1", "s1", 3, type, audio_parameter_profile{48000, 3, 1});
            break;
        case 5:
            WriteStreamBufferCB("d1", "s1", 3, stream);
            break;
        default:
            result = ReadStreamBufferCB("d1", "s1", 3, stream);
            break;
    }

    const bool sessionUpcall = upcall <= 4;
    if (sessionUpcall && type != 0 && type != 1 && gAnswered) {
        ar_fuzz::Fault(kTarget, "an invalid device type reached the client");
    }
    if (upcall <= 1) {
        const int expected = !gAnswered ? -1 : raw ? result : ExpectedOpen(gAnswer);
        if (result != expected) {
            ar_fuzz::Fault(kTarget, "open session gave " + std::to_string(result) + ", expected " +
                                        std::to_string(expected));
        }
    }
    if (upcall == 6) {
        // Never more than the buffer holds, and exactly the client's bytes. Bytes beyond the
        // buffer may be cut off or the whole answer dropped.
        const bool accepted = !raw && gAnswered && !gAnswer.failStatus && gAnswer.ret == 0;
        const size_t sent = accepted ? gAnswer.data.size() : 0;
        const size_t fits = sent < len ? sent : len;
        const bool allowed =
            result >= 0 && static_cast<uint32_t>(result) <= len &&
            (raw || static_cast<size_t>(result) == fits || (sent > len && result == 0));
        if (!allowed) {
            ar_fuzz::Fault(kTarget, "read of " + std::to_string(len) + " gave " +
                                        std::to_string(result) + ", client sent " +
                                        std::to_string(sent));
        }
        for (uint32_t i = static_cast<uint32_t>(result); i < len; ++i) {
            if (buffer[i] != static_cast<uint8_t>(i * 29 + 1)) {
                ar_fuzz::Fault(kTarget, "read changed byte " + std::to_string(i) + " past " +
                                            std::to_string(result));
            }
        }
        for (int i = 0; !raw && i < result; ++i) {
            if (buffer[i] != gAnswer.data[i]) {
                ar_fuzz::Fault(kTarget, "read byte " + std::to_string(i) + " is not the client's");
            }
        }
    } else {
        for (uint32_t i = 0; i < len; ++i) {
            if (buffer[i] != static_cast<uint8_t>(i * 29 + 1)) {
                ar_fuzz::Fault(kTarget,
                               "upcall " + std::to_string(upcall) + " changed the device's buffer");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Clients& clients = TheClients();
    ar_fuzz::FuzzInput in(data, size);
    gInput = &in;
    const bool raw = (in.u8() & 0x01) != 0;
    Register(raw ? clients.raw() : clients.recordProxy);
    for (int steps = 0; in.remaining() > 0 && steps < 16; ++steps) {
        Step(in, raw);
    }
    clients.record.clearRequests();
    gInput = nullptr;
    return 0;
}
