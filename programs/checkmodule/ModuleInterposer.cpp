/*
 * Answers the module lookup with the checker's proxy when class and instance match what
 * interposeModule stored, and passes other lookups to the next definition of the same symbol. Both
 * functions share one process-wide record; until it is filled, every lookup is passed on.
 */
#include "ModuleInterposer.h"

#include <dlfcn.h>
#include <errno.h>

#include <atomic>
#include <cstring>
#include <string>

namespace checkmodule {
namespace {

struct Interposed {
    std::string classId;
    std::string instance;
    std::atomic<const hw_module_t*> module{nullptr};
};

// Never destroyed: the library may look its module up while the process ends.
Interposed& interposed() {
    static auto* one = new Interposed;
    return *one;
}

using LookupFn = int (*)(const char*, const char*, const hw_module_t**);

}  // namespace

void interposeModule(const char* classId, const char* instance, const hw_module_t* module) {
    Interposed& i = interposed();
    i.classId = classId;
    i.instance = instance;
    // Stored last: a lookup that loads a non-null pointer is then sure to see both strings
    // complete.
    i.module.store(module);
}

}  // namespace checkmodule

extern "C" __attribute__((visibility("default"))) int hw_get_module_by_class(
    const char* class_id, const char* inst, const hw_module_t** module) {
    checkmodule::Interposed& i = checkmodule::interposed();
    const hw_module_t* proxy = i.module.load();
    // A null instance is compared as the empty string, so it matches a record made with "".
    if (proxy != nullptr && class_id != nullptr && module != nullptr && i.classId == class_id &&
        i.instance == (inst != nullptr ? inst : "")) {
        *module = proxy;
        return 0;
    }
    // libhardware's own, next in the lookup order after this executable.
    static const auto next =
        reinterpret_cast<checkmodule::LookupFn>(::dlsym(RTLD_NEXT, "hw_get_module_by_class"));
    return next != nullptr ? next(class_id, inst, module) : -ENOENT;
}
