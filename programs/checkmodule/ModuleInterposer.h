// The checker defines hw_get_module_by_class itself and exports it from its executable. The
// dynamic linker looks a symbol up in the executable before the libraries it loads, so the
// service library's lookup of a module comes here; every other lookup goes on to libhardware.
#pragma once

#include <hardware/hardware.h>

namespace checkmodule {

// From now on hw_get_module_by_class(classId, instance) gives `module`.
void interposeModule(const char* classId, const char* instance, const hw_module_t* module);

}  // namespace checkmodule
