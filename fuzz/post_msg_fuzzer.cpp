// postMsg from the registered client, with its device open.
//
// Input: u8 control, [i32 keyCode if control & 0x80], then the message text.
//   control & 0x07: key code 40000 + n (40000..40007) unless bit 0x80 gives one
//   control & 0x10: the device refuses session registrations
//   control & 0x20: the device refuses session unregistrations
#include <cstdint>
#include <set>
#include <string>

#include "FuzzWorld.h"

namespace {

constexpr const char* kTarget = "post_msg_fuzzer";

// The results each key code may give.
const std::set<int32_t>& Allowed(int32_t keyCode) {
    static const std::set<int32_t> kNotify = {0, -9, -192001, -192002, -192003};
    static const std::set<int32_t> kRegister = {0, -3, -9, -192001, -192002, -192003, -192004};
    static const std::set<int32_t> kUnregister = {0, -7, -9, -192001, -192002, -192003, -192004};
    static const std::set<int32_t> kUnknown = {-8, -9};
    switch (keyCode) {
        case 40001:
        case 40002:
        case 40003:
            return kNotify;
        case 40004:
            return kRegister;
        case 40005:
            return kUnregister;
        default:
            return kUnknown;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ar_fuzz::World& world = ar_fuzz::ServiceWorld();
    ar_fuzz::FuzzInput in(data, size);
    const uint8_t control = in.u8();
    const int32_t keyCode = (control & 0x80) != 0 ? in.i32() : 40000 + (control & 0x07);
    world.device.setResult("register_session", (control & 0x10) != 0 ? -1 : 0);
    world.device.setResult("unregister_session", (control & 0x20) != 0 ? -1 : 0);
    const std::string text = in.rest();

    const ar_test::OptResult result = world.client.post(world.service, keyCode, text);
    if (result.ret == ar_test::kTransportFailed) {
        ar_fuzz::Fault(kTarget, "postMsg did not return the OK status: " + result.info);
    }
    if (Allowed(keyCode).count(result.ret) == 0) {
        ar_fuzz::Fault(
            kTarget, "key code " + std::to_string(keyCode) + " gave " + std::to_string(result.ret));
    }
    if (text.empty() && result.ret != -9) {
        ar_fuzz::Fault(kTarget, "an empty text gave " + std::to_string(result.ret));
    }
    if (!result.info.empty()) {
        ar_fuzz::Fault(kTarget, "postMsg wrote info: " + result.info.substr(0, 80));
    }
    if (world.device.callsAfterClose() != 0) {
        ar_fuzz::Fault(kTarget, "a handler called a closed device");
    }
    ar_fuzz::Restore(world);
    return 0;
}
