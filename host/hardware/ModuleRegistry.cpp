/*
 * Keeps a process-wide table of modules by class and instance, which is asked before any module
 * file is looked for. One mutex guards the table in every operation, and the table holds plain
 * pointers without owning the modules.
 */
#include <host/module_registry.h>

#include <map>
#include <mutex>
#include <utility>

#include "ModuleRegistry.h"

namespace host_hw {
namespace {

using Key = std::pair<std::string, std::string>;

struct Registered {
    std::mutex mutex;
    std::map<Key, const hw_module_t*> modules;
};

// Never destroyed: a library's static destructor may still look a module up during exit.
Registered& registered() {
    static auto* instance = new Registered;
    return *instance;
}

// Null and "" make the same key. A pair keeps ("a.b", "") apart from ("a", "b"), which a joined
// string would not.
Key keyOf(const char* class_id, const char* inst) {
    return Key(class_id != nullptr ? class_id : "", inst != nullptr ? inst : "");
}

}  // namespace

void registerModule(const char* class_id, const char* inst, const hw_module_t* module) {
    Registered& r = registered();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (module == nullptr) {
        r.modules.erase(keyOf(class_id, inst));
    } else {
        // Registering the same key again replaces the earlier module.
        r.modules[keyOf(class_id, inst)] = module;
    }
}

void unregisterModule(const char* class_id, const char* inst) {
    registerModule(class_id, inst, nullptr);
}

void clearModules() {
    Registered& r = registered();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.modules.clear();
}

// The lock ends with the call, so a module must outlive its use by callers, even after it is
// unregistered.
const hw_module_t* findRegisteredModule(const char* class_id, const char* inst) {
    Registered& r = registered();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.modules.find(keyOf(class_id, inst));
    return found != r.modules.end() ? found->second : nullptr;
}

}  // namespace host_hw
