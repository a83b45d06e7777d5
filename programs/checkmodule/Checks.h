// The checks a device module must pass, in the order they are reported.
#pragma once

#include <cstddef>

namespace checkmodule {

enum class Check {
    ModuleRecord,
    Open,
    DeviceRecord,
    CallbackSlots,
    InitAndRegistration,
    Answers,
    Stream,
    Unregister,
    Refusals,
    DeathMidStream,
    UpcallArguments,
    NoUpcallAfterClose,
    DeinitTime,
    CloseTime,
    OncePerCycle,
    Threads,
    Processes,
};
constexpr size_t kCheckCount = static_cast<size_t>(Check::Processes) + 1;

struct CheckInfo {
    // Stable name for the JSON report and the drive's messages.
    const char* key;
    const char* title;
};

const CheckInfo& infoOf(Check check);
// False when `key` names no check.
bool checkFromKey(const char* key, Check* out);

}  // namespace checkmodule
