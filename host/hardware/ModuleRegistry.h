// The loader's side of host_hw::registerModule.
#pragma once

#include <hardware/hardware.h>

namespace host_hw {

// The module registered under this class and instance (null inst means ""), or null.
const hw_module_t* findRegisteredModule(const char* class_id, const char* inst);

}  // namespace host_hw
