#include "ExplorerCase.h"

#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <host/log_capture.h>

#include "CallingProcess.h"
#include "ExplorerDevice.h"
#include "FakeClient.h"
#include "LifecycleModel.h"
#include "LockProbes.h"
#include "MessageCodes.h"
#include "connection/AudioRemoteConnect.h"
#include "connection/ClientCallWatchdog.h"
#include "connection/DeviceSlot.h"
#include "device/Upcalls.h"

namespace explorer {
namespace {

using VIR_AUDIO_REMOTE::AudioRemoteConnect;
using VIR_AUDIO_REMOTE::IAudioRemoteConnectCallback;
using VIR_AUDIO_REMOTE::KEY_INIT_REGISTER_SESSION;
using VIR_AUDIO_REMOTE::OptResult;

// Far from any real process: the clients' processes as binder would name them. Each schedule's
// clients are new processes, so what the library remembers of earlier ones never matches them.
constexpr pid_t kFirstClientPid = 0x40000000;
constexpr pid_t kPidsPerSchedule = 8;

const char* const kRegisterStart =
    "funcname: registerSessionCallback, AudioRemoteConnect register callback start";
const char* const kLoadFailed = "registerSessionCallback: load ConnectHwDev faild !";
const char* const kLinkFailed = "registerSessionCallback: registerHidlDeathRecipient faild !";
const char* const kNoBinderToLink =
    "registerHidlDeathRecipient: Unable to link to callback  binder is null";
const char* const kLinkRefused =
    "registerHidlDeathRecipient: Unable to link to callback death notifications";
const char* const kUnregisterStart =
    "funcname: unRegisterSessionCallback, AudioRemoteConnect unregister callback start";

ExplorerDevice& Device() {
    static ExplorerDevice* device = new ExplorerDevice;
    return *device;
}

// The library as a freshly loaded one finds it: no callback, no device.
void ForgetConnection() {
    AudioRemoteConnect::connectDevInterface.reset();
    AudioRemoteConnect::connectHwDev = nullptr;
}

std::string SessionText(const std::string& deviceId) {
    return "{\"deviceId\":\"" + deviceId + "\",\"serviceId\":\"s\",\"type\":0}";
}

}  // namespace

std::vector<std::string> RunSchedule(const CaseSpec& spec, Chooser& chooser, int* steps) {
    ExplorerDevice& device = Device();
    device.reset();
    VIR_AUDIO_REMOTE::SetClientCallWatchdogPeriod(std::chrono::hours(1));
    ForgetConnection();
    std::shared_ptr<AudioRemoteConnect> service = ndk::SharedRefBase::make<AudioRemoteConnect>();
    host_log::LogCapture log;
    const int count = static_cast<int>(spec.clients.size());
    static pid_t nextFirstPid = kFirstClientPid;
    const pid_t firstPid = nextFirstPid;
    nextFirstPid = nextFirstPid + kPidsPerSchedule > 0x7fff0000 ? kFirstClientPid
                                                                : nextFirstPid + kPidsPerSchedule;
    // Per client: its registration is under way.
    std::vector<bool> registering(static_cast<size_t>(count), false);
    // Each line with the task that wrote it: shown with a failing schedule.
    std::mutex traceMutex;
    std::vector<std::string> trace;
    int registrationLinkLines = 0;
    host_log::ScopedLineHook traceHook([&](int, const std::string& tag, const std::string& text) {
        const std::string task = CurrentTaskName();
        std::lock_guard<std::mutex> guard(traceMutex);
        trace.push_back(task + " [" + tag + "] " + text);
        // The link step's lines as a registration logs them.
        if (task.size() == 8 && task.compare(0, 7, "client ") == 0 &&
            registering[static_cast<size_t>(task[7] - 'A')] &&
            (text == kNoBinderToLink || text == kLinkRefused)) {
            ++registrationLinkLines;
        }
    });

    std::vector<std::unique_ptr<ar_test::FakeClient>> clients;
    for (int k = 0; k < count; ++k) {
        clients.push_back(std::make_unique<ar_test::FakeClient>("explorer-client"));
        ar_test::ClientAnswer answer;
        answer.info = "{\"sessionId\":1}";
        if (spec.clients[static_cast<size_t>(k)].holdsAnswers) {
            clients.back()->setResponder([k, answer](const ar_test::ClientRequest&) {
                HoldAnswer(k);
                return answer;
            });
        } else {
            clients.back()->setAnswer(answer);
        }
    }

    LifecycleModel model(count);
    std::vector<std::string> failures;
    std::set<std::string> seen;
    auto fail = [&](const std::string& what) {
        if (seen.insert(what).second) {
            failures.push_back(what);
        }
    };
    int registrations = 0;
    int refusedRegistrations = 0;
    int unregistrations = 0;

    std::vector<bool> alive(static_cast<size_t>(count), true);
    auto kill = [&](int k) {
        if (!alive[static_cast<size_t>(k)]) {
            return;
        }
        alive[static_cast<size_t>(k)] = false;
        {
            std::lock_guard<std::mutex> guard(traceMutex);
            trace.push_back(CurrentTaskName() + ": the process of client " +
                            std::string(1, static_cast<char>('A' + k)) + " is killed");
        }
        clients[static_cast<size_t>(k)]->kill();
        ClientDied(k);
        model.died(k);
    };

    std::vector<TaskSpec> tasks;
    for (int k = 0; k < count; ++k) {
        const ClientScript& script = spec.clients[static_cast<size_t>(k)];
        const std::string name(1, static_cast<char>('A' + k));
        tasks.push_back(TaskSpec{
            "client " + name, true, [&, k, script, name] {
                ar_test::FakeClient& client = *clients[static_cast<size_t>(k)];
                std::shared_ptr<IAudioRemoteConnectCallback> callback = client.proxy();
                for (Step step : script.steps) {
                    BetweenOperations();
                    if (!alive[static_cast<size_t>(k)]) {
                        break;
                    }
                    CallingProcess caller(firstPid + k);
                    OptResult result;
                    result.ret = INT_MIN;
                    switch (step) {
                        case Step::kRegister: {
                            const int started = model.begin();
                            registering[static_cast<size_t>(k)] = true;
                            service->registerSessionCallback(callback, &result);
                            registering[static_cast<size_t>(k)] = false;
                            model.registered(k, started, result.ret);
                            ++registrations;
                            if (result.ret != 0 && result.ret != -1) {
                                fail(name + "'s registration answered " +
                                     std::to_string(result.ret));
                            }
                            refusedRegistrations += result.ret != 0 ? 1 : 0;
                            break;
                        }
                        case Step::kSession:
                        case Step::kRefusedSession: {
                            const bool refused = step == Step::kRefusedSession;
                            const int started = model.begin();
                            service->postMsg(KEY_INIT_REGISTER_SESSION,
                                             SessionText((refused ? "refuse-" : "ok-") + name),
                                             &result);
                            model.sessionRegistered(k, started, result.ret);
                            if (result.ret != 0 && !(refused && result.ret == -3)) {
                                fail(name + "'s session registration answered " +
                                     std::to_string(result.ret));
                            }
                            break;
                        }
                        case Step::kUnregister: {
                            const int started = model.begin();
                            service->unRegisterSessionCallback(&result);
                            model.unregistered(started);
                            ++unregistrations;
                            break;
                        }
                        case Step::kDie:
                            kill(k);
                            break;
                    }
                }
            }});
        if (script.killedAnyTime) {
            tasks.push_back(TaskSpec{"killer of " + name, true, [&, k] {
                                         BetweenOperations();
                                         kill(k);
                                     }});
        }
    }
    if (spec.upcalls > 0) {
        tasks.push_back(TaskSpec{"device thread", false, [&] {
                                     for (int i = 0; i < spec.upcalls; ++i) {
                                         VIR_AUDIO_REMOTE::OpenCtrlSessionCB("remote-device",
                                                                             "remote-service", 0);
                                     }
                                 }});
    }

    auto stored = [&]() -> int {
        const std::shared_ptr<IAudioRemoteConnectCallback>& callback =
            AudioRemoteConnect::connectDevInterface;
        if (callback == nullptr) {
            return -1;
        }
        for (int k = 0; k < count; ++k) {
            if (callback->asBinder().get() == clients[static_cast<size_t>(k)]->binder().get()) {
                return k;
            }
        }
        return -2;
    };
    const RunOutcome outcome = Run(std::move(tasks), chooser, [&](bool quiet) {
        const int now = stored();
        if (now >= 0 && registering[static_cast<size_t>(now)]) {
            model.storeSeen(now);
        }
        if (!quiet) {
            return;
        }
        for (const std::string& violation : model.check(device.open(), now)) {
            fail(violation);
        }
    });
    if (steps != nullptr) {
        *steps = outcome.steps;
    }

    // Every lock free once all calls have returned.
    if (outcome.locksHeld != 0) {
        fail(std::to_string(outcome.locksHeld) + " of the library's locks held at the end");
    }
    // Taken by a thread the scheduler does not run, within a generous bound.
    if (!ar_test::ConnectLockIsFree(std::chrono::seconds(10))) {
        fail("connectLock is held once every call has returned");
    }
    for (const std::string& fault : device.faults()) {
        fail("device: " + fault);
    }
    // Closed once for each open.
    if (device.opens() != device.closes() + (device.open() ? 1 : 0)) {
        fail("device opened " + std::to_string(device.opens()) + " times, closed " +
             std::to_string(device.closes()) + " times");
    }
    // The lines of each path.
    auto lines = [&](const char* text) { return static_cast<int>(log.matching(text).size()); };
    if (lines(kRegisterStart) != registrations) {
        fail(std::to_string(registrations) + " registrations logged " +
             std::to_string(lines(kRegisterStart)) + " start lines");
    }
    if (lines(kLoadFailed) + lines(kLinkFailed) != refusedRegistrations) {
        fail(std::to_string(refusedRegistrations) + " registrations told -1, but " +
             std::to_string(lines(kLoadFailed) + lines(kLinkFailed)) + " failure lines");
    }
    const int linkLines = [&] {
        std::lock_guard<std::mutex> guard(traceMutex);
        return registrationLinkLines;
    }();
    if (lines(kLinkFailed) != linkLines) {
        fail("\"registerHidlDeathRecipient faild !\" " + std::to_string(lines(kLinkFailed)) +
             " times, after " + std::to_string(linkLines) + " lines of a registration's link step");
    }
    if (lines(kUnregisterStart) != unregistrations) {
        fail(std::to_string(unregistrations) + " unregistrations logged " +
             std::to_string(lines(kUnregisterStart)) + " start lines");
    }

    ForgetConnection();
    if (!failures.empty()) {
        std::lock_guard<std::mutex> guard(traceMutex);
        std::string lines = "what the schedule logged:";
        for (const std::string& line : trace) {
            lines += "\n      " + line;
        }
        failures.push_back(lines);
    }
    return failures;
}

}  // namespace explorer
