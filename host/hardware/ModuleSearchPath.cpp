/*
 * Decides which directories are searched for modules, as a colon-separated list. A path set in the
 * process comes first, then the environment variable, then the build's default; an empty value
 * falls through to the next.
 */
#include <host/module_registry.h>

#include <cstdlib>
#include <mutex>

#ifndef AR_DEFAULT_MODULE_DIR
#error "AR_DEFAULT_MODULE_DIR must name the build's module folder"
#endif

namespace host_hw {
namespace {

struct Override {
    std::mutex mutex;
    std::string path;
};

Override& searchPathOverride() {
    static auto* instance = new Override;
    return *instance;
}

}  // namespace

// Setting an empty path removes the override.
void setModuleSearchPath(const std::string& path) {
    Override& o = searchPathOverride();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.path = path;
}

std::string moduleSearchPath() {
    {
        Override& o = searchPathOverride();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (!o.path.empty()) {
            // Returned by value, so the caller's copy is made under the lock.
            return o.path;
        }
    }
    // Read on every lookup, so a host program may set it any time before loading.
    const char* fromEnvironment = getenv("AR_HW_MODULE_PATH");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        return fromEnvironment;
    }
    return AR_DEFAULT_MODULE_DIR;
}

}  // namespace host_hw
