// The threads of this process, as the kernel lists them.
#pragma once

#include <cstddef>

#include "Transport.h"

namespace checkmodule {

// Those that may be the module's: neither the binder's, nor the library's own, nor a sanitizer
// runtime's.
size_t countThreads(Transport& transport);

}  // namespace checkmodule
