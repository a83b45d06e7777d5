// What an ELF file's header says it was built for, compared with this checker: a module for
// another machine, word size or C library cannot be loaded here, and the loader's own words
// ("No such file or directory", "wrong ELF class") do not say so.
#pragma once

#include <string>

namespace checkmodule {

// True when the file at `path` is an ELF object this process cannot load; `why` then names what
// it was built for and says what to build or where to run the checker. False for anything else,
// a file that is not ELF at all included: the loader reports those.
bool isForeignModule(const std::string& path, std::string* why);

}  // namespace checkmodule
