#include "ThreadCount.h"

#include <dirent.h>

namespace checkmodule {

size_t countThreads() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    size_t count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(tasks);
    return count;
}

}  // namespace checkmodule
