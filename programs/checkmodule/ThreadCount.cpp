#include "ThreadCount.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

std::vector<std::pair<int, std::string>> listThreads() {
    std::vector<std::pair<int, std::string>> threads;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return threads;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.' || isSanitizerRuntimeThread(entry->d_name))
            continue;
        std::ifstream comm(taskFile(entry->d_name, "comm"));
        std::string name;
        std::getline(comm, name);
        threads.emplace_back(std::atoi(entry->d_name), name);
    }
    ::closedir(tasks);
    return threads;
}

}  // namespace

size_t countThreads(Transport& transport) {
    const std::vector<std::pair<int, std::string>> threads = listThreads();
    const std::vector<int> binder = transport.binderThreads(threads);
    size_t count = 0;
    for (const auto& thread : threads) {
        if (thread.second != kLibraryThread &&
            std::find(binder.begin(), binder.end(), thread.first) == binder.end())
            ++count;
    }
    return count;
}

}  // namespace checkmodule
