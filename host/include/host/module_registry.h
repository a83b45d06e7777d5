// Host only: modules that tests provide in-process instead of as files.
#pragma once

#include <string>

#include <hardware/hardware.h>

namespace host_hw {

// From now on hw_get_module_by_class(class_id, inst) returns `module` without searching files.
void registerModule(const char* class_id, const char* inst, const hw_module_t* module);
void unregisterModule(const char* class_id, const char* inst);
void clearModules();

// Colon-separated directories searched for "<class>.<inst>.default.so". Taken from
// AR_HW_MODULE_PATH, else the build's module folder; this call overrides both.
void setModuleSearchPath(const std::string& path);
std::string moduleSearchPath();

}  // namespace host_hw
