// The service's binder entry point fed whatever a remote caller can send: any transaction
// code, any flags, any bytes as the incoming parcel.
//
// Input: u8 code choice (an index into kCodes, or for n >= the table size: u32 code), u8 flags,
// then the parcel's bytes.
#include <cstdint>
#include <string>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <host/binder_host.h>

#include "FuzzWorld.h"

namespace {

constexpr const char* kTarget = "transaction_fuzzer";

constexpr uint32_t kCodes[] = {
    FIRST_CALL_TRANSACTION + 0,  // registerSessionCallback
    FIRST_CALL_TRANSACTION + 1,  // unRegisterSessionCallback
    FIRST_CALL_TRANSACTION + 2,         // postMsg
    FIRST_CALL_TRANSACTION + 16777214,  // getInterfaceVersion
    FIRST_CALL_TRANSACTION + 16777213,  // getInterfaceHash
    0,
    FIRST_CALL_TRANSACTION + 3,
    LAST_CALL_TRANSACTION + 1,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ar_fuzz::World& world = ar_fuzz::ServiceWorld();
    ar_fuzz::FuzzInput in(data, size);
    const uint8_t choice = in.u8();
    const uint32_t code = choice < sizeof kCodes / sizeof kCodes[0] ? kCodes[choice] : in.u32();
    const binder_flags_t flags = in.u8() & FLAG_ONEWAY;
    const std::string bytes = in.rest();

    {
        // From the client's process, so that the call is a remote one.
        binder_host::PeerScope scope(world.client.peer());
        AParcel* request = binder_host::newParcelFromBytes(
            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (request == nullptr) {
            ar_fuzz::Fault(kTarget, "no parcel for " + std::to_string(bytes.size()) + " bytes");
        }
        AParcel* reply = nullptr;
        AIBinder_transact(world.service.get(), code, &request, &reply, flags);
        AParcel_delete(reply);
    }

    // Whatever came in, the service still answers its client.
    const ar_test::OptResult check =
        world.client.post(world.service, 40001, R"({"sessionId":1,"OptRet":0})");
    if (check.ret != 0) {
        ar_fuzz::Fault(kTarget, "the service stopped serving: ret " + std::to_string(check.ret));
    }
    if (world.device.callsAfterClose() != 0) {
        ar_fuzz::Fault(kTarget, "a handler called a closed device");
    }
    ar_fuzz::Restore(world);
    return 0;
}
