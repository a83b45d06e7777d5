// Host only: modules that tests provide in-process instead of as files.
#pragma once

#include <string>

#include <hardware/hardware.h>

namespace host_hw {

// From now on hw_get_module_by_class(class_id, inst) returns `module` without searching files
// (a null inst is the same as ""). The module is not copied: it must outlive its registration.
// A null module unregisters.
void registerModule(const char* class_id, const char* inst, const hw_module_t* module);
void unregisterModule(const char* class_id, const char* inst);
void clearModules();

// Colon-separated directories searched in order for "<class>.<inst>.default.so" (for an empty
// instance "<class>.default.so"). Taken from AR_HW_MODULE_PATH, else the build's module
// folder; this call overrides both, and an empty path drops the override again. A file found
// is loaded once; later lookups that find the same file return the same module.
void setModuleSearchPath(const std::string& path);
std::string moduleSearchPath();

}  // namespace host_hw
