// The threads of this process, as the kernel lists them.
#pragma once

#include <cstddef>

namespace checkmodule {

size_t countThreads();

}  // namespace checkmodule
