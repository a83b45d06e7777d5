// ar_count: every path of the library, and the lean baseline's work for the same text.
//
// ar_count --path NAME --impl library|lean --calls K runs one path's warm-up and then K calls.
// bench/count/run runs that under callgrind for K = N and K = 2N, collecting only inside the
// function --list names for the path (the upcall, the service's stub, the death handler, the
// lean code), so the difference of the two runs over N is one call's instructions on the
// library's side, with nothing of the start, the warm-up or a run's first call in it.
//
// Without --path every path runs N and then 2N times, each run between two marks, and each
// call's result is checked. Built with the allocation counter (ar_count_allocations) the marks
// count heap allocations; built plainly they do nothing.
//
// ar_count --texts only checks that the lean baseline writes the library's very texts.
//
// Usage: ar_count [--list | --texts | --path NAME --impl library|lean --calls K]
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_process.h>
#include <host/binder_host.h>

#include "BenchClient.h"
#include "BenchDevice.h"
#include "BenchWorld.h"
#include "CountMarks.h"
#include "LeanPaths.h"
#include "Messages.h"
#include "TextCheck.h"
#include "audio_remote_hw_device.h"
#include "connection/AudioRemoteConnect.h"
#include "device/Upcalls.h"

namespace ar_count {
namespace {

using namespace VIR_AUDIO_REMOTE;
using ar_bench::BenchClient;
using ar_bench::kDeviceId;
using ar_bench::kDeviceType;
using ar_bench::kServiceId;
using ar_bench::mainClient;
using ar_bench::serviceBinder;

constexpr int kWarmUpCalls = 3;
// The interface's stubs: in a process where the client is never called, only the service's
// runs (both are named alike). It reads the request, calls the service and writes its reply.
constexpr const char* kServiceStub =
    "aidl::vendor::qarvo::hardware::audioremote::(anonymous namespace)::onTransact(*";

// The lean function a path's baseline calls, where callgrind collects for it.
std::string LeanFunctionOf(const std::string& path) {
    struct Prefix {
        const char* path;
        const char* function;
    };
    static const Prefix kPrefixes[] = {
        {"Open", "openSession"},  {"Close", "closeSession"}, {"SetParameter", "setParameter"},
        {"Write", "writeStream"}, {"Read", "readStream"},    {"postMsg", "readPost"},
    };
    for (const Prefix& prefix : kPrefixes) {
        if (path.rfind(prefix.path, 0) == 0) {
            return std::string("ar_lean::") + prefix.function + "(*";
        }
    }
    return "";
}
constexpr int kSessionId = 7;

struct Path {
    std::string name;
    // The function callgrind collects inside for the library's side of one call.
    std::string collectIn;
    // Where the library's side of the path runs: on the calling thread (the device's, for an
    // upcall), or on the other threads (the service's binder threads, for a client's call).
    bool libraryOnCallingThread;
    int calls;                      // N
    std::function<bool()> prepare;  // once, before the warm-up
    std::function<bool()> library;  // one call through the library
    std::function<bool()> lean;     // the lean baseline's work; empty: none
    std::function<bool()> before;   // uncounted, before each counted call; may be empty
    std::function<bool()> after;    // uncounted, after each counted call; may be empty
};

bool Always() {
    return true;
}

std::vector<uint8_t>& Buffer(size_t bytes) {
    static std::vector<uint8_t> buffer;
    buffer.assign(bytes, 0x11);
    return buffer;
}

void AddSessionPaths(std::vector<Path>& paths) {
    auto install = [] {
        mainClient().installAsConnection();
        return true;
    };
    const audio_parameter_profile profile{48000, 3, 1};
    const std::string answer = ar_bench::openAnswer(4711);
    paths.push_back({"OpenCtrlSessionCB",
                     "VIR_AUDIO_REMOTE::OpenCtrlSessionCB(*",
                     true,
                     10,
                     install,
                     [] { return OpenCtrlSessionCB(kDeviceId, kServiceId, kDeviceType) >= 0; },
                     [answer] { return ar_lean::openSession(kDeviceId, kServiceId, answer) >= 0; },
                     {},
                     {}});
    paths.push_back({"CloseCtrlSessionCB",
                     "VIR_AUDIO_REMOTE::CloseCtrlSessionCB(*",
                     true,
                     10,
                     install,
                     [] {
                         CloseCtrlSessionCB(kDeviceId, kServiceId, kSessionId, kDeviceType);
                         return true;
                     },
                     [] {
                         ar_lean::closeSession(kDeviceId, kServiceId, kSessionId);
                         return true;
                     },
                     {},
                     {}});
    paths.push_back({"SetParameterCB",
                     "VIR_AUDIO_REMOTE::SetParameterCB(*",
                     true,
                     10,
                     install,
                     [profile] {
                         SetParameterCB(kDeviceId, kServiceId, kSessionId, kDeviceType, profile);
                         return true;
                     },
                     [profile] {
                         ar_lean::setParameter(kDeviceId, kServiceId, kSessionId, profile);
                         return true;
                     },
                     {},
                     {}});
    paths.push_back({"OpenDataSessionCB",
                     "VIR_AUDIO_REMOTE::OpenDataSessionCB(*",
                     true,
                     10,
                     install,
                     [] { return OpenDataSessionCB(kDeviceId, kServiceId, kDeviceType) >= 0; },
                     [answer] { return ar_lean::openSession(kDeviceId, kServiceId, answer) >= 0; },
                     {},
                     {}});
    paths.push_back({"CloseDataSessionCB",
                     "VIR_AUDIO_REMOTE::CloseDataSessionCB(*",
                     true,
                     10,
                     install,
                     [] {
                         CloseDataSessionCB(kDeviceId, kServiceId, kSessionId, kDeviceType);
                         return true;
                     },
                     [] {
                         ar_lean::closeSession(kDeviceId, kServiceId, kSessionId);
                         return true;
                     },
                     {},
                     {}});
}

std::string SizeName(size_t bytes) {
    if (bytes == 1920) {
        return "1920 B";
    }
    if (bytes == 65536) {
        return "64 KiB";
    }
    return "1 MiB";  // the largest a call carries: 1 MiB less 16 KiB
}

void AddStreamPaths(std::vector<Path>& paths) {
    for (const int64_t size : ar_bench::streamSizes()) {
        const size_t bytes = static_cast<size_t>(size);
        const int calls = bytes > 65536 ? 4 : 10;
        paths.push_back({"WriteStreamBufferCB " + SizeName(bytes),
                         "VIR_AUDIO_REMOTE::WriteStreamBufferCB(*",
                         true,
                         calls,
                         [] {
                             mainClient().installAsConnection();
                             return true;
                         },
                         [bytes] {
                             WriteStreamBufferCB(kDeviceId, kServiceId, kSessionId,
                                                 ar_bench::streamOf(Buffer(bytes)));
                             return true;
                         },
                         [bytes] {
                             ar_lean::writeStream(kDeviceId, kServiceId, kSessionId,
                                                  ar_bench::streamOf(Buffer(bytes)));
                             return true;
                         },
                         {},
                         {}});
    }
    for (const int64_t size : ar_bench::streamSizes()) {
        const size_t bytes = static_cast<size_t>(size);
        const int calls = bytes > 65536 ? 4 : 10;
        // What the client answers a read with, as the lean read receives it.
        auto received = std::make_shared<std::vector<uint8_t>>(bytes, 0x5a);
        paths.push_back({"ReadStreamBufferCB " + SizeName(bytes),
                         "VIR_AUDIO_REMOTE::ReadStreamBufferCB(*",
                         true,
                         calls,
                         [bytes] {
                             mainClient().setReadBytes(bytes);
                             mainClient().installAsConnection();
                             Buffer(bytes);
                             return true;
                         },
                         [bytes] {
                             std::vector<uint8_t>& buffer = Buffer(0);
                             buffer.resize(bytes);
                             return ReadStreamBufferCB(kDeviceId, kServiceId, kSessionId,
                                                       ar_bench::streamOf(buffer)) ==
                                    static_cast<int>(bytes);
                         },
                         [bytes, received] {
                             std::vector<uint8_t>& buffer = Buffer(0);
                             buffer.resize(bytes);
                             return ar_lean::readStream(kDeviceId, kServiceId, kSessionId,
                                                        ar_bench::streamOf(buffer),
                                                        *received) == static_cast<int>(bytes);
                         },
                         {},
                         {}});
    }
}

void AddPostPaths(std::vector<Path>& paths) {
    for (const ar_bench::PostCase& post : ar_bench::postCases()) {
        const bool large = post.text.size() > 4096;
        const std::string label = std::strcmp(post.label, "valid large") == 0 ? "valid 1 MiB"
                                  : std::strcmp(post.label, "malformed large") == 0
                                      ? "malformed 1 MiB"
                                      : post.label;
        const int leanExpected = post.expected == 0 ? 0 : -1;
        paths.push_back(
            {"postMsg " + label,
             kServiceStub,
             false,
             large ? 2 : 10,
             ar_bench::registerMainClient,
             [&post] { return mainClient().post(post.keyCode, post.text) == post.expected; },
             [&post, leanExpected] {
                 return ar_lean::readPost(post.keyCode, post.text) == leanExpected;
             },
             {},
             {}});
    }
}

// The main client's registration keeps a device open: it unregisters, and a dying client of
// its own then closes the device.
bool Detach() {
    // A registration that was told 0 keeps the device open while its client lives, so the
    // main client lets go of its own first.
    mainClient().unregister();
    BenchClient leaving("count-leaving");
    leaving.registerWith(serviceBinder());
    binder_host::killPeer(leaving.peer());
    return binder_host::drainDeathNotifications() && AudioRemoteConnect::connectHwDev == nullptr;
}

void AddLifecyclePaths(std::vector<Path>& paths) {
    // Never destroyed while a call may still reach it; each iteration makes a new one.
    static std::unique_ptr<BenchClient> client;
    auto newClient = [] {
        client = std::make_unique<BenchClient>("count-client");
        return true;
    };
    auto die = [] {
        binder_host::killPeer(client->peer());
        return binder_host::drainDeathNotifications() &&
               AudioRemoteConnect::connectHwDev == nullptr && ar_bench::openBenchDevices() == 0;
    };
    auto registerClient = [] { return client->registerWith(serviceBinder()) == 0; };
    paths.push_back({"registration with device load",
                     kServiceStub,
                     false,
                     5,
                     Detach,
                     registerClient,
                     {},
                     newClient,
                     [die] {
                         const bool closed = die();
                         client.reset();
                         return closed;
                     }});
    paths.push_back({"client death with teardown",
                     "VIR_AUDIO_REMOTE::AudioRemoteConnect::BinderDied(*",
                     false,
                     5,
                     Detach,
                     die,
                     {},
                     [newClient, registerClient] { return newClient() && registerClient(); },
                     [] {
                         client.reset();
                         return true;
                     }});
}

std::vector<Path> AllPaths() {
    std::vector<Path> paths;
    AddSessionPaths(paths);
    AddStreamPaths(paths);
    AddPostPaths(paths);
    AddLifecyclePaths(paths);
    return paths;
}

// Runs `call` `calls` times between the marks of `label`; false at the first failure.
bool Measure(const Path& path, const std::string& impl, const std::function<bool()>& call,
             int calls) {
    const std::string label = path.name + "|" + impl + "|" + std::to_string(calls) + "|" +
                              (path.libraryOnCallingThread ? "calling" : "other");
    if (!path.before) {
        markStart();
        bool ok = true;
        for (int i = 0; i < calls && ok; ++i) {
            ok = call();
        }
        markStop(label);
        return ok;
    }
    for (int i = 0; i < calls; ++i) {
        if (!path.before()) {
            return false;
        }
        markStart();
        const bool ok = call();
        markStop(label);
        if (!ok || !path.after()) {
            return false;
        }
    }
    return true;
}

bool Repeat(const Path& path, const std::function<bool()>& call, int calls) {
    for (int i = 0; i < calls; ++i) {
        if ((path.before && !path.before()) || !call() || (path.after && !path.after())) {
            return false;
        }
    }
    return true;
}

bool Warm(const Path& path, const std::function<bool()>& call) {
    for (int i = 0; i < kWarmUpCalls; ++i) {
        if ((path.before && !path.before()) || !call() || (path.after && !path.after())) {
            return false;
        }
    }
    return true;
}

bool Run(const Path& path) {
    if (!path.prepare()) {
        return false;
    }
    if (!Warm(path, path.library) || !Measure(path, "library", path.library, path.calls) ||
        !Measure(path, "library", path.library, 2 * path.calls)) {
        return false;
    }
    if (!path.lean) {
        return true;
    }
    const Path alone{
        path.name, LeanFunctionOf(path.name), true, path.calls, Always, path.lean, {}, {}, {}};
    return Warm(alone, path.lean) && Measure(alone, "lean", path.lean, path.calls) &&
           Measure(alone, "lean", path.lean, 2 * path.calls);
}

// The very first upcall starts the watchdog's thread and sets up state that other threads may
// set up first (a lock's waiters, a static or a thread key); made through another upcall than
// the counted one, that happens outside the function callgrind collects in, and no count
// depends on which thread came first.
void PrimeUpcalls(const Path& counted) {
    mainClient().installAsConnection();
    if (counted.name.rfind("CloseCtrlSessionCB", 0) == 0) {
        CloseDataSessionCB(kDeviceId, kServiceId, kSessionId, kDeviceType);
    } else {
        CloseCtrlSessionCB(kDeviceId, kServiceId, kSessionId, kDeviceType);
    }
}

// One implementation of one path: warm-up, then `calls` calls, all unmarked.
bool RunOnce(const Path& path, const std::string& impl, int calls) {
    const std::function<bool()>& call = impl == "lean" ? path.lean : path.library;
    if (!call) {
        return false;
    }
    if (path.libraryOnCallingThread) {
        PrimeUpcalls(path);
    }
    if (!path.prepare()) {
        return false;
    }
    const Path& steps = path;
    if (impl == "lean") {
        const Path alone{
            path.name, LeanFunctionOf(path.name), true, path.calls, Always, path.lean, {}, {}, {}};
        return Warm(alone, call) && Repeat(alone, call, calls);
    }
    return Warm(steps, call) && Repeat(steps, call, calls);
}

}  // namespace
}  // namespace ar_count

int main(int argc, char** argv) {
    using namespace ar_count;
    std::string only;
    std::string impl = "library";
    int calls = -1;
    bool list = false;
    bool texts = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--list") == 0) {
            list = true;
        } else if (std::strcmp(argv[i], "--texts") == 0) {
            texts = true;
        } else if (std::strcmp(argv[i], "--path") == 0 && hasValue) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--impl") == 0 && hasValue) {
            impl = argv[++i];
        } else if (std::strcmp(argv[i], "--calls") == 0 && hasValue) {
            calls = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: ar_count [--list | --texts | --path NAME --impl library|lean "
                         "--calls K]\n");
            return 2;
        }
    }
    // Lines below warning are not printed, as on the timed rows the targets apply to.
    ar_bench::LogMode log(0);
    // One binder thread serves every call to the service, so no call pays for a thread's first
    // use (its thread-local state, its parcel cache) and no count depends on which thread came.
    ABinderProcess_setThreadPoolMaxThreadCount(1);
    markCallingThread();
    if (texts) {
        return leanTextsMatch() ? 0 : 1;
    }
    int failed = 0;
    bool found = false;
    for (const Path& path : AllPaths()) {
        if (list) {
            // name, N, where the library's side is collected, where the lean one's ("" if none)
            std::printf("%s\t%d\t%s\t%s\n", path.name.c_str(), path.calls, path.collectIn.c_str(),
                        path.lean ? LeanFunctionOf(path.name).c_str() : "");
            continue;
        }
        if (!only.empty() && path.name != only) {
            continue;
        }
        found = true;
        const bool ok =
            only.empty() ? Run(path) : RunOnce(path, impl, calls < 0 ? path.calls : calls);
        if (!ok) {
            std::fprintf(stderr, "ar_count: %s (%s) failed\n", path.name.c_str(), impl.c_str());
            ++failed;
        }
    }
    if (!list && !found) {
        std::fprintf(stderr, "ar_count: no path named '%s'\n", only.c_str());
        return 2;
    }
    reportMarks();
    return failed == 0 ? 0 : 1;
}
