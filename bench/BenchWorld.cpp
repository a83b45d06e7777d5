/*
 * Holds the process-wide pieces the benchmarks share and creates them on first use.
 * registerMainClient ties them together: it gets the service binder, then registers the one client
 * with it. The log mode and the memory reading stand apart from that.
 */
#include "BenchWorld.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/log.h>
#include <host/log_capture.h>

#include "BenchDevice.h"
#include "connection/AudioRemoteConnect.h"

namespace ar_bench {

const char* const kDeviceId = "5C:F3:70:8A:11:02";
const char* const kServiceId = "remote.audio.stream.01";

const ndk::SpAIBinder& serviceBinder() {
    static ndk::SpAIBinder binder = [] {
        // The device module is offered before the service exists, because registration loads it.
        // The lookup result is kept even when null, in which case registerMainClient returns
        // false.
        provideBenchDevice();
        ABinderProcess_startThreadPool();
        CreateIAudioRemoteConnectDefault();
        const std::string instance = std::string(IAudioRemoteConnect::descriptor) + "/default";
        return ndk::SpAIBinder(AServiceManager_checkService(instance.c_str()));
    }();
    return binder;
}

BenchClient& mainClient() {
    // Never destroyed: the library may still hold its proxy at exit.
    static BenchClient* client = new BenchClient("bench-client");
    return *client;
}

bool registerMainClient() {
    const ndk::SpAIBinder& service = serviceBinder();
    return service.get() != nullptr && mainClient().registerWith(service) == 0;
}

LogMode::LogMode(int64_t printAll)
    : mPrevious(
          host_log::setMinPrintPriority(printAll != 0 ? ANDROID_LOG_VERBOSE : ANDROID_LOG_WARN)) {}

LogMode::~LogMode() {
    host_log::setMinPrintPriority(mPrevious);
}

Resident resident() {
    Resident result;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return result;
    }
    unsigned long size = 0;
    unsigned long total = 0;
    unsigned long shared = 0;
    const int read = std::fscanf(statm, "%lu %lu %lu", &size, &total, &shared);
    std::fclose(statm);
    if (read == 3) {
        // statm counts pages: with 4096-byte pages, 1000 pages become 4000 KiB. An incomplete read
        // leaves both figures at 0.
        const size_t pageKiB = static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 1024;
        result.totalKiB = total * pageKiB;
        result.fileKiB = shared * pageKiB;
    }
    return result;
}

}  // namespace ar_bench
