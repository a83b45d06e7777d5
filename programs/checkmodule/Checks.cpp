/*
 * Holds the key and title of every check in one table and converts between a Check value and its
 * key, by index one way and by a linear search the other.
 */
#include "Checks.h"

#include <cstring>

namespace checkmodule {
namespace {

// Rows stand in the order of the Check enumerators, because both functions take the row number for
// the enumerator's value: DeathMidStream is 9, so its key must be in row 9. A row left out would
// leave null pointers at the end, which checkFromKey would pass to strcmp.
const CheckInfo kChecks[kCheckCount] = {
    {"module_record", "module record: tag, versions, id, name, methods->open"},
    {"open", "open with the device name; a wrong name refused"},
    {"device_record", "device record: tag, version, close and every entry point set"},
    {"callback_slots", "the seven callback slots left as the library set them"},
    {"init_and_registration", "init, then session registration with the client's ids"},
    {"answers", "requests answered, result notifications delivered"},
    {"stream", "streaming: buffers of the size asked for, reads served"},
    {"unregister", "session unregistered"},
    {"refusals", "survives a refused open, a negative OptRet, an unknown service"},
    {"death_mid_stream", "registration again, client death inside an upcall"},
    {"upcall_arguments", "every upcall's arguments well-formed"},
    {"no_upcall_after_close", "no upcall after close returned"},
    {"deinit_time", "deinit returns within the limit"},
    {"close_time", "close returns within the limit"},
    {"once_per_cycle", "open, init, deinit and close once each"},
    {"threads", "no module thread left after close"},
    {"processes", "no module process left running after the run"},
};

}  // namespace

const CheckInfo& infoOf(Check check) {
    return kChecks[static_cast<size_t>(check)];
}

// Leaves *out as it was when nothing matches, so the result must be looked at first.
bool checkFromKey(const char* key, Check* out) {
    for (size_t i = 0; i < kCheckCount; ++i) {
        if (std::strcmp(kChecks[i].key, key) == 0) {
            *out = static_cast<Check>(i);
            return true;
        }
    }
    return false;
}

}  // namespace checkmodule
