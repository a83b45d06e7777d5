#include <program/EndToEnd.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <json/json.h>

#include <WavWriter.h>
#include <hardware/hardware.h>
#include <host/binder_host.h>
#include <host/log_capture.h>
#include <program/DeviceWatch.h>
#include <program/RunPreflight.h>
#include <program/ServiceHost.h>
#include <program/SimulatedDevice.h>
#include <toolkit/ChildProcess.h>
#include <trace/TraceWriter.h>

namespace arhost {

namespace {

using std::chrono::milliseconds;

// Generous bounds: they only keep a broken run from hanging, and sanitized builds are slow.
constexpr milliseconds kNotifyTimeout{5000};
constexpr milliseconds kPostsTimeout{5000};
constexpr milliseconds kTeardownTimeout{5000};
constexpr milliseconds kClientAnswerTimeout{30000};
constexpr uint32_t kPeriodUs = 10000;

constexpr const char* kLibraryTag = "KORVA_AUDIO_SERVER";

milliseconds sessionTimeout(uint32_t buffers) {
    return milliseconds(30000) + milliseconds(20) * buffers;
}

bool waitFor(milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

long ownPeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The same service ids audioremote-client gives its sessions.
std::vector<std::string> serviceIds(const std::string& base, uint32_t streams) {
    if (streams <= 1)
        return {base};
    std::vector<std::string> ids;
    for (uint32_t i = 1; i <= streams; ++i)
        ids.push_back(base + "-" + std::to_string(i));
    return ids;
}

// The sockets of this run and the client's trace, in a folder of their own, so that a run
// never meets another host serving at the default place; removed with everything in it.
class PrivateFolder {
  public:
    PrivateFolder() {
        char name[] = "/tmp/audioremote-run-XXXXXX";
        if (::mkdtemp(name) != nullptr)
            mPath = name;
    }
    ~PrivateFolder() {
        if (mPath.empty())
            return;
        if (DIR* dir = ::opendir(mPath.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    ::unlink((mPath + "/" + name).c_str());
            }
            ::closedir(dir);
        }
        ::rmdir(mPath.c_str());
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& path() const { return mPath; }

  private:
    std::string mPath;
};

// What the service and the device log while they tear down on their own, as trace instants.
// A line being logged as the watch goes may still run the hook: what it uses is shared.
class TeardownWatch {
  public:
    explicit TeardownWatch(std::shared_ptr<TraceWriter> trace)
        : mState(std::make_shared<State>(std::move(trace))),
          mHook([state = mState](int, const std::string& tag, const std::string& text) {
              state->see(tag, text);
          }) {}
    bool deathSeen() const { return mState->death; }

  private:
    struct State {
        explicit State(std::shared_ptr<TraceWriter> t) : trace(std::move(t)) {}
        void see(const std::string& tag, const std::string& text) {
            const char* step = nullptr;
            if (tag == kLibraryTag && contains(text, "BinderDied enter")) {
                death = true;
                step = "service saw the client die";
            } else if (tag == kLibraryTag && contains(text, "uninit enter")) {
                step = "service de-initialises the device";
            } else if (tag == SIM_DEVICE_LOG_TAG && contains(text, "deinit: device stopped")) {
                step = "device stopped";
            } else if (tag == SIM_DEVICE_LOG_TAG && contains(text, "close: device released")) {
                step = "device closed";
            }
            if (step != nullptr && trace != nullptr) {
                trace->instant(step, "teardown", TraceWriter::currentThread(),
                               std::chrono::steady_clock::now());
            }
        }
        const std::shared_ptr<TraceWriter> trace;
        std::atomic<bool> death{false};
    };

    std::shared_ptr<State> mState;
    host_log::ScopedLineHook mHook;
};

uint32_t member(const Json::Value& counts, const char* key) {
    return counts[key].isUInt() ? counts[key].asUInt() : 0;
}

bool parseCounts(const std::string& text, SampleClientStats* out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value c;
    std::string why;
    if (!reader->parse(text.data(), text.data() + text.size(), &c, &why) || !c.isObject())
        return false;
    out->controlOpens = member(c, "controlOpens");
    out->dataOpens = member(c, "dataOpens");
    out->refusedOpens = member(c, "refusedOpens");
    out->controlCloses = member(c, "controlCloses");
    out->dataCloses = member(c, "dataCloses");
    out->parameterSets = member(c, "parameterSets");
    out->unknownRequests = member(c, "unknownRequests");
    out->writes = member(c, "writes");
    out->reads = member(c, "reads");
    out->bytesReceived = c["bytesReceived"].isUInt64() ? c["bytesReceived"].asUInt64() : 0;
    out->bytesReturned = c["bytesReturned"].isUInt64() ? c["bytesReturned"].asUInt64() : 0;
    out->postsSent = member(c, "postsSent");
    out->postsFailed = member(c, "postsFailed");
    out->lastSampleRate = c["lastSampleRate"].isInt() ? c["lastSampleRate"].asInt() : 0;
    out->lastChannelMask = c["lastChannelMask"].isInt() ? c["lastChannelMask"].asInt() : 0;
    out->lastAudioFormat = c["lastAudioFormat"].isInt() ? c["lastAudioFormat"].asInt() : 0;
    return true;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The int after `prefix` in a line that starts with it.
bool retAfter(const std::string& line, const std::string& prefix, int32_t* ret) {
    if (!startsWith(line, prefix))
        return false;
    *ret = static_cast<int32_t>(std::strtol(line.c_str() + prefix.size(), nullptr, 10));
    return true;
}

void judge(Summary& s) {
    auto fail = [&s](std::string why) { s.failures.push_back(std::move(why)); };
    if (!s.serviceUp)
        return;  // the reason is already recorded
    if (!s.simulatedDevice) {
        fail("the device module found is not the simulated one: the loopback cannot be checked");
    }
    if (s.registerRet != 0)
        fail("callback registration answered " + std::to_string(s.registerRet));
    if (s.sessionRet != 0)
        fail("session registration answered " + std::to_string(s.sessionRet));
    if (s.simulatedDevice) {
        const auto& d = s.device;
        if (!s.sessionEnded)
            fail("the device's sessions did not end in time");
        if (d.sessions_completed != s.streams) {
            fail(std::string("not every device session ran the whole road: ") +
                 (d.last_failure[0] != '\0' ? d.last_failure : "no session"));
        }
        if (!s.loopbackMatched())
            fail("the loopback did not come back byte for byte");
        if (s.deviceDeinits != 1 || s.deviceCloses != 1) {
            fail("the device was not de-initialised and closed once after the client died");
        }
        if (s.threadsAbandoned != 0)
            fail("a device thread did not stop");
    }
    if (s.client.postsFailed != 0)
        fail("the service refused a result the client posted");
    if (s.twoProcesses) {
        if (!s.clientKilled)
            fail("the client process did not end by SIGKILL");
        if (!s.deathSeen)
            fail("the service did not see the client's death");
    } else if (!s.callbackReleased) {
        fail("the service still holds the dead client's callback");
    }
}

struct Road {
    const RunOptions& options;
    Summary& s;
    const sim_device_module* sim;
    std::shared_ptr<TraceWriter> trace;

    void waitForSessions() {
        if (s.registerRet == 0 && s.sessionRet == 0 && sim != nullptr) {
            s.sessionEnded =
                sim->wait_idle(static_cast<uint32_t>(sessionTimeout(s.buffers).count())) == 0;
        }
        if (sim != nullptr)
            sim->get_stats(&s.device);
    }

    void markKill() {
        if (trace != nullptr) {
            trace->instant("client killed", "teardown", TraceWriter::currentThread(),
                           std::chrono::steady_clock::now());
        }
    }

    // The service's own teardown once the client is gone.
    void awaitTeardown(const TeardownWatch& watch) {
        binder_host::drainDeathNotifications();
        if (sim != nullptr) {
            waitFor(kTeardownTimeout, [this] {
                sim_device_stats now{};
                sim->get_stats(&now);
                return now.closes > 0;
            });
            sim_device_stats after{};
            sim->get_stats(&after);
            s.deviceDeinits = after.deinits;
            s.deviceCloses = after.closes;
            s.threadsAbandoned = after.threads_abandoned;
        }
        s.deathSeen = waitFor(kTeardownTimeout, [&watch] { return watch.deathSeen(); });
    }

    void inProcess(const TeardownWatch& watch) {
        SampleClientOptions clientOptions;
        clientOptions.refuseOpens = options.clientRefusesOpens;
        clientOptions.keepAudio = !options.wavPath.empty();
        if (trace != nullptr) {
            // Shared: an answer still running as the client dies may report after the run.
            std::shared_ptr<TraceWriter> recorder = trace;
            clientOptions.onCall = [recorder](const ClientCall& call) {
                std::string name = call.method;
                if (call.code >= 0)
                    name += " " + std::to_string(call.code);
                const int32_t thread = TraceWriter::currentThread();
                recorder->nameThreadOnce(thread);
                recorder->slice(name, "client", thread, call.begin, call.end);
            };
        }
        const std::vector<std::string> ids = serviceIds(clientOptions.serviceId, options.streams);
        std::shared_ptr<SampleClient> client = SampleClient::create(clientOptions);
        s.clientPid = s.hostPid;
        s.registerRet = client->connect();
        if (s.registerRet == 0) {
            s.sessionRet = 0;
            for (const std::string& id : ids) {
                const int32_t ret = client->registerSession(ids.size() == 1 ? "" : id);
                if (ret != 0 && s.sessionRet == 0)
                    s.sessionRet = ret;
            }
        }
        waitForSessions();
        client->waitForPosts(kPostsTimeout);
        s.client = client->stats();

        if (!options.wavPath.empty()) {
            std::string wavError;
            std::vector<std::string> files;
            if (audioremote::writeStreamWavs(options.wavPath, client->streamAudio(),
                                             audioremote::PcmFormat{}, &files, &wavError)) {
                for (const std::string& file : files)
                    s.wavWritten += (s.wavWritten.empty() ? "" : ", ") + file;
            } else {
                s.failures.push_back(wavError);
            }
        }

        // The client's process dies; the service must let go of it and close the device.
        markKill();
        client->kill();
        awaitTeardown(watch);
        s.callbackReleased = waitFor(kTeardownTimeout, [&client] { return !client->binderHeld(); });
    }

    void twoProcesses(const TeardownWatch& watch) {
        PrivateFolder folder;
        if (folder.path().empty()) {
            s.failures.push_back(std::string("no socket folder: ") + std::strerror(errno));
            return;
        }
        ::setenv("AUDIOREMOTE_BINDER_DIR", folder.path().c_str(), 1);
        if (!binder_host::serveOtherProcesses()) {
            s.failures.push_back("cannot serve other processes in " + folder.path());
            return;
        }
        const std::string clientTrace = folder.path() + "/client-trace.json";
        std::vector<std::string> argv = {clientProgramOf(options), "--wait-for-stdin", "--sessions",
                                         std::to_string(options.streams)};
        if (!options.wavPath.empty())
            argv.insert(argv.end(), {"--wav", options.wavPath});
        if (trace != nullptr)
            argv.insert(argv.end(), {"--trace", clientTrace});
        if (options.clientRefusesOpens != 0)
            argv.insert(argv.end(), {"--refuse-opens", std::to_string(options.clientRefusesOpens)});

        toolkit::ChildProcess child;
        toolkit::ChildSpec spec{argv, {"AUDIOREMOTE_BINDER_DIR=" + folder.path()}};
        spec.pipeStdin = true;
        std::string error;
        if (!child.start(spec, &error)) {
            s.failures.push_back(error);
            return;
        }
        s.clientPid = child.pid();

        // "registered", or the ret that stopped it.
        std::string line;
        while (child.readLine(&line, kClientAnswerTimeout)) {
            if (line == "registered") {
                s.registerRet = 0;
                s.sessionRet = 0;
                break;
            }
            if (retAfter(line, "registration answered ", &s.registerRet))
                break;
            if (retAfter(line, "session registration answered ", &s.sessionRet)) {
                s.registerRet = 0;
                break;
            }
        }
        waitForSessions();

        bool reported = false;
        if (s.registerRet == 0 && child.writeLine("report")) {
            while (child.readLine(&line, kClientAnswerTimeout)) {
                if (startsWith(line, "report ")) {
                    if (!parseCounts(line.substr(7), &s.client))
                        s.failures.push_back("the client's counts do not parse: " + line);
                } else if (line == "reported" || line == "not reported") {
                    reported = line == "reported";
                    break;
                }
            }
            if (!reported)
                s.failures.push_back("the client did not write what it was asked to");
        }
        if (reported && !options.wavPath.empty()) {
            // The client writes one file per stream.
            for (const std::string& file :
                 audioremote::streamWavPaths(options.wavPath, options.streams))
                s.wavWritten += (s.wavWritten.empty() ? "" : ", ") + file;
        }

        markKill();
        toolkit::ExitStatus ended;
        if (child.kill(&ended)) {
            s.clientPeakRssKb = ended.peakRssKb;
            s.clientKilled = ended.signal() == SIGKILL;
        }
        awaitTeardown(watch);

        if (reported && trace != nullptr) {
            Json::Value events;
            if (TraceWriter::read(clientTrace, &events, &error)) {
                trace->adopt(events);
            } else {
                s.failures.push_back("client trace: " + error);
            }
        }
    }
};

}  // namespace

bool Summary::loopbackMatched() const {
    const uint32_t total = buffers * streams;
    const uint64_t bytes = static_cast<uint64_t>(total) * SIM_DEVICE_BUFFER_BYTES;
    return buffers > 0 && device.buffers_written == total && device.buffers_read == total &&
           device.buffers_matched == total && device.bytes_written == bytes &&
           device.bytes_read == bytes && client.bytesReceived == bytes &&
           client.bytesReturned == bytes;
}

Summary runEndToEnd(const RunOptions& options) {
    Summary s;
    s.buffers = static_cast<uint32_t>(std::max(1L, std::lround(options.seconds * 100)));
    s.streams = std::max(1u, std::min(kMaxStreams, options.streams));
    s.cadence = !options.fast;
    s.twoProcesses = !options.inProcess;
    s.hostPid = ::getpid();
    s.libraryPath =
        options.libraryPath.empty() ? ServiceHost::defaultLibraryPath() : options.libraryPath;

    ServiceHost host(s.libraryPath);
    std::string error;
    if (!host.start(&error)) {
        s.failures.push_back("service host: " + error);
        host.stop();
        return s;
    }
    s.serviceUp = true;

    std::shared_ptr<TraceWriter> trace;
    if (!options.tracePath.empty())
        trace = std::make_shared<TraceWriter>(s.twoProcesses ? "audioremote-run (service host)"
                                                             : "audioremote-run");
    const sim_device_module* sim = findSimulatedDevice();
    s.simulatedDevice = sim != nullptr;
    std::unique_ptr<DeviceWatch> deviceWatch;
    if (sim != nullptr) {
        sim->reset_stats();
        sim_device_config config{s.buffers, static_cast<uint32_t>(kNotifyTimeout.count())};
        sim->configure(&config);
        sim->set_period(s.cadence ? kPeriodUs : 0);
        deviceWatch = std::make_unique<DeviceWatch>(sim, trace.get());
    }

    RunOptions clamped = options;
    clamped.streams = s.streams;
    {
        TeardownWatch teardown(trace);
        Road road{clamped, s, sim, trace};
        if (s.twoProcesses) {
            road.twoProcesses(teardown);
        } else {
            road.inProcess(teardown);
        }
    }
    if (deviceWatch != nullptr) {
        s.stream = deviceWatch->totals();
        deviceWatch.reset();
    }
    host.stop();
    s.hostPeakRssKb = ownPeakRssKb();

    if (trace != nullptr) {
        if (trace->write(options.tracePath, &error)) {
            s.traceWritten = options.tracePath;
        } else {
            s.failures.push_back(error);
        }
    }
    judge(s);
    return s;
}

}  // namespace arhost
