#include "ThreadCount.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <host/binder_host.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AR_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define AR_SANITIZED_BUILD 1
#endif
#endif

namespace checkmodule {

namespace {

// The service library's own call watchdog, started with its first call to the client: not the
// module's. Neither are the binder's threads, known by id: a thread the module starts from a
// binder thread carries that thread's name.
constexpr const char* kLibraryThread = "ar-client-watch";

std::string taskFile(const char* tid, const char* name) {
    return std::string("/proc/self/task/") + tid + "/" + name;
}

// A sanitizer runtime runs helper threads of its own, started when it likes (one comes with
// the first thread after fork). They block every signal that can be blocked, which threads made
// through pthread do not do unasked; only a sanitized checker looks for that.
bool isSanitizerRuntimeThread([[maybe_unused]] const char* tid) {
#ifdef AR_SANITIZED_BUILD
    constexpr uint64_t kBlockable = 0x7ffbfeffu;  // signals 1-31 but SIGKILL and SIGSTOP
    std::ifstream status(taskFile(tid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const uint64_t blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (blocked & kBlockable) == kBlockable;
        }
    }
#endif
    return false;
}

bool isNotTheModules(const char* tid, const std::vector<int>& binderThreads) {
    if (std::find(binderThreads.begin(), binderThreads.end(), std::atoi(tid)) !=
        binderThreads.end())
        return true;
    std::ifstream comm(taskFile(tid, "comm"));
    std::string name;
    std::getline(comm, name);
    return name == kLibraryThread || isSanitizerRuntimeThread(tid);
}

}  // namespace

size_t countThreads() {
    const std::vector<int> binderThreads = binder_host::binderThreadIds();
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    size_t count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.' && !isNotTheModules(entry->d_name, binderThreads))
            ++count;
    }
    ::closedir(tasks);
    return count;
}

}  // namespace checkmodule
