// hw_get_module_by_class on Linux: "<class>.<inst>.default.so" from the search path.
#include <hardware/hardware.h>

#include <android/log.h>
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <host/module_registry.h>

#include "ModuleRegistry.h"

namespace {

constexpr const char* kTag = "hw_module_loader";

// A name with '/' could reach files outside the search directories.
bool acceptableName(const char* name) {
    // The check covers slashes only; dots are accepted because both names are joined into a single
    // file name.
    return strchr(name, '/') == nullptr;
}

// Class "audio" with instance "primary" gives "audio.primary.default.so"; a null or empty instance
// drops its part and gives "audio.default.so".
std::string moduleFileName(const char* class_id, const char* inst) {
    std::string name = class_id;
    if (inst != nullptr && inst[0] != '\0') {
        name += '.';
        name += inst;
    }
    return name + ".default.so";
}

// stat follows symbolic links, so a link to a file is accepted. A directory that happens to carry
// the module's name is rejected, and the search moves on to the next entry.
bool isFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The first directory of the path that holds the file, or "" when none does.
std::string findModuleFile(const std::string& fileName) {
    const std::string path = host_hw::moduleSearchPath();
    size_t start = 0;
    // Each pass handles one entry. For "a:b" (size 3) the entries are [0,1) and [2,3); then start
    // becomes 4 and the loop ends, since the last entry has its end at the size.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        // Empty entries, as in "a::b", are skipped; otherwise the candidate would be "/" plus the
        // file name, in the root directory.
        if (end > start) {
            std::string candidate = path.substr(start, end - start) + "/" + fileName;
            if (isFile(candidate)) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return "";
}

struct LoadedFiles {
    // Held across dlopen, so that racing callers load a file once.
    std::mutex mutex;
    // Keyed by the path as the search built it. Only modules that passed every check are entered,
    // so a failed load is tried again on the next lookup.
    std::map<std::string, const hw_module_t*> byPath;
};

// Never destroyed: modules stay loaded for the life of the process.
LoadedFiles& loadedFiles() {
    static auto* instance = new LoadedFiles;
    return *instance;
}

// Returns 0 and sets *module, or returns -EINVAL and leaves *module untouched.
int loadModuleFile(const std::string& path, const char* class_id, const hw_module_t** module) {
    LoadedFiles& loaded = loadedFiles();
    std::lock_guard<std::mutex> lock(loaded.mutex);
    auto known = loaded.byPath.find(path);
    if (known != loaded.byPath.end()) {
        *module = known->second;
        return 0;
    }
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call into the module.
    // RTLD_LOCAL keeps the module's symbols out of the lookup for others, which matters because
    // each module exports the same symbol name.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot load module %s: %s", path.c_str(),
                            why != nullptr ? why : "unknown error");
        return -EINVAL;
    }
    // Clears any older error, so that the dlerror below can only report on this dlsym. It returns
    // null when the symbol exists but its value is null, hence the separate wording.
    dlerror();
    auto* hmi = static_cast<hw_module_t*>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
    if (hmi == nullptr) {
        const char* why = dlerror();
        __android_log_print(ANDROID_LOG_ERROR, kTag, "module %s has no symbol %s: %s", path.c_str(),
                            HAL_MODULE_INFO_SYM_AS_STR, why != nullptr ? why : "symbol is null");
        dlclose(handle);
        return -EINVAL;
    }
    // The id is compared with the class alone; the instance plays no part. A mismatch closes the
    // handle before anything has kept a pointer into the library.
    if (hmi->id == nullptr || strcmp(hmi->id, class_id) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "module %s has id \"%s\", expected \"%s\"",
                            path.c_str(), hmi->id != nullptr ? hmi->id : "(null)", class_id);
        dlclose(handle);
        return -EINVAL;
    }
    // Stored before the module is published to the map or the caller. The handle is not closed
    // after this point, so the pointers handed out stay valid.
    hmi->dso = handle;
    loaded.byPath.emplace(path, hmi);
    __android_log_print(ANDROID_LOG_VERBOSE, kTag, "loaded module %s (%s)", path.c_str(),
                        hmi->name != nullptr ? hmi->name : "");
    *module = hmi;
    return 0;
}

}  // namespace

extern "C" int hw_get_module_by_class(const char* class_id, const char* inst,
                                      const hw_module_t** module) {
    // The order matters: the null tests come before the reads of class_id. A null instance is
    // allowed, a null class is not.
    if (module == nullptr || class_id == nullptr || class_id[0] == '\0' ||
        !acceptableName(class_id) || (inst != nullptr && !acceptableName(inst))) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "refused module lookup %s.%s",
                            class_id != nullptr ? class_id : "(null)",
                            inst != nullptr ? inst : "(null)");
        return -EINVAL;
    }
    try {
        // A registered module wins over a file of the same class and instance, and no file is
        // searched for or loaded.
        if (const hw_module_t* registered = host_hw::findRegisteredModule(class_id, inst)) {
            *module = registered;
            return 0;
        }
        const std::string fileName = moduleFileName(class_id, inst);
        const std::string path = findModuleFile(fileName);
        if (path.empty()) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "no module file %s in %s",
                                fileName.c_str(), host_hw::moduleSearchPath().c_str());
            // -ENOENT means no file was found; a file that was found but could not be used gives
            // -EINVAL.
            return -ENOENT;
        }
        return loadModuleFile(path, class_id, module);
    } catch (...) {
        // Only allocation can throw here; callers get a code, never an exception.
        return -ENOMEM;
    }
}

extern "C" int hw_get_module(const char* id, const hw_module_t** module) {
    return hw_get_module_by_class(id, nullptr, module);
}
