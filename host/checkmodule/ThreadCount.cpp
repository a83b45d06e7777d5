#include "ThreadCount.h"

#include <dirent.h>

#include <fstream>
#include <string>

namespace checkmodule {

namespace {

// The service library's own call watchdog, started with its first call to the client, and the
// binder threads: not the module's.
constexpr const char* kLibraryThread = "ar-client-watch";
constexpr const char* kBinderThreadPrefix = "binder:";

bool isLibraryThread(const char* tid) {
    std::ifstream comm(std::string("/proc/self/task/") + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name == kLibraryThread || name.rfind(kBinderThreadPrefix, 0) == 0;
}

}  // namespace

size_t countThreads() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    size_t count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.' && !isLibraryThread(entry->d_name))
            ++count;
    }
    ::closedir(tasks);
    return count;
}

}  // namespace checkmodule
