#include "ClientProgram.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <json/json.h>
#include <toolkit/Options.h>
#include <toolkit/Threads.h>
#include <toolkit/UsablePaths.h>

#include "ClientLog.h"
#include "ScriptedMode.h"
#include "ServiceInstance.h"
#include "WavWriter.h"

namespace audioremote {

namespace {

using Clock = std::chrono::steady_clock;

// How often a client that lost its service looks for the next one.
constexpr std::chrono::milliseconds kReconnectPoll{50};

// stdout is written from the main thread and the service watch; a line is never split.
std::mutex& outputMutex() {
    // Allocated and never freed, so that a thread still running while the process exits cannot
    // lock a destroyed mutex.
    static auto* mutex = new std::mutex;
    return *mutex;
}

void say(const std::string& line) {
    // endl flushes while the lock is held, so a program reading through a pipe gets the line,
    // whole, as soon as it is said.
    std::lock_guard<std::mutex> lock(outputMutex());
    std::cout << line << std::endl;
}

std::string countsAsJson(const ClientStats& s) {
    Json::Value c(Json::objectValue);
    c["controlOpens"] = s.controlOpens;
    c["dataOpens"] = s.dataOpens;
    c["refusedOpens"] = s.refusedOpens;
    c["controlCloses"] = s.controlCloses;
    c["dataCloses"] = s.dataCloses;
    c["parameterSets"] = s.parameterSets;
    c["unknownRequests"] = s.unknownRequests;
    c["writes"] = s.writes;
    c["reads"] = s.reads;
    c["bytesReceived"] = Json::UInt64(s.bytesReceived);
    c["bytesReturned"] = Json::UInt64(s.bytesReturned);
    c["postsSent"] = s.postsSent;
    c["postsFailed"] = s.postsFailed;
    c["lastSampleRate"] = s.lastSampleRate;
    c["lastChannelMask"] = s.lastChannelMask;
    c["lastAudioFormat"] = s.lastAudioFormat;
    Json::StreamWriterBuilder builder;
    // No indentation puts the object on a single line, which the "report {...}" line on stdout
    // depends on.
    builder["indentation"] = "";
    return Json::writeString(builder, c);
}

std::vector<std::string> serviceIdsOf(const ClientSettings& settings, const ClientOptions& o) {
    std::vector<std::string> ids;
    // One session keeps the id as given; with --sessions 3, audio-remote becomes audio-remote-1,
    // audio-remote-2 and audio-remote-3.
    for (int i = 1; i <= settings.sessions; ++i)
        ids.push_back(settings.sessions == 1 ? o.serviceId : o.serviceId + "-" + std::to_string(i));
    return ids;
}

// Registers every session: false, with a line on stdout and stderr, at the first refusal.
bool registerSessions(ReferenceClient& client, const std::vector<std::string>& serviceIds) {
    for (const std::string& serviceId : serviceIds) {
        const int32_t ret = client.registerSession(serviceId);
        if (ret != 0) {
            std::cerr << "audioremote-client: session registration answered " << ret << "\n";
            say("session registration answered " + std::to_string(ret));
            return false;
        }
    }
    return true;
}

// Writes what was asked for; false (with a line on stderr) when a file cannot be written.
bool writeFiles(const ReferenceClient& client, const ClientSettings& settings,
                const ClientExtras& extras) {
    std::string error;
    std::vector<std::string> written;
    // An empty path means no WAV was asked for. A WAV that fails ends the call before the caller's
    // own files are tried.
    if (!settings.wavPath.empty() &&
        !writeStreamWavs(settings.wavPath, client.streamAudio(), PcmFormat{}, &written, &error)) {
        std::cerr << "audioremote-client: " << error << "\n";
        return false;
    }
    if (extras.writeFiles && !extras.writeFiles(&error)) {
        std::cerr << "audioremote-client: " << error << "\n";
        return false;
    }
    return true;
}

// On a binder thread's notice, from a thread of its own: a client whose service died either
// ends at once or, with --reconnect, waits for the next service and registers again.
[[noreturn]] void watchService(std::shared_ptr<ReferenceClient> client, ClientSettings settings,
                               std::vector<std::string> serviceIds) {
    const char* instance = client->options().serviceInstance.c_str();
    for (;;) {
        // The hour is only the length of one wait: a false result starts another, so the thread
        // waits for as long as the service lives.
        while (!client->waitForServiceDeath(Clock::now() + std::chrono::hours(1))) {
        }
        if (!settings.reconnect) {
            CLIENT_LOGE("%s died: ending (--reconnect waits for it instead)", instance);
            say("service died");
            // _Exit flushes nothing, so buffered C output has to be pushed out first.
            std::fflush(nullptr);
            // Like any client whose service vanished: no exit handlers under running threads.
            std::_Exit(1);
        }
        CLIENT_LOGW("%s died: waiting for it to come back", instance);
        for (;;) {
            // checkService answers at once, with null while the instance is not registered. A
            // service that is found but does not accept connect is tried again after 50 ms, from a
            // fresh lookup.
            ndk::SpAIBinder next(AServiceManager_checkService(instance));
            if (next.get() != nullptr && client->connect() == 0)
                break;
            std::this_thread::sleep_for(kReconnectPoll);
        }
        if (registerSessions(*client, serviceIds))
            say("registered again");
    }
}

}  // namespace

std::string whyFilesCannotBeWritten(const ClientSettings& settings, const ClientExtras& extras) {
    std::vector<std::pair<std::string, std::string>> files;
    if (!settings.wavPath.empty()) {
        for (const std::string& path :
             streamWavPaths(settings.wavPath, static_cast<size_t>(settings.sessions)))
            files.emplace_back("--wav", path);
    }
    files.insert(files.end(), extras.outputs.begin(), extras.outputs.end());
    for (const auto& file : files) {
        const std::string why = toolkit::whyNotWritable(file.second);
        if (!why.empty())
            return "cannot write " + file.first + " " + file.second + ": " + why;
    }
    return "";
}

void declareClientOptions(toolkit::Options& parser, ClientSettings* settings,
                          ClientOptions* options) {
    // The parser is given pointers, so both structs have to outlive parsing. The lower bound of 1
    // on sessions keeps serviceIdsOf from returning an empty list.
    parser.number("seconds", 0, 3600, &settings->seconds);
    parser.integer("sessions", 1, 4, &settings->sessions);
    parser.text("wav", &settings->wavPath);
    parser.text("service", &options->serviceInstance);
    parser.text("device-id", &options->deviceId);
    parser.text("service-id", &options->serviceId);
    parser.flag("reconnect", &settings->reconnect);
    parser.flag("wait-for-stdin", &settings->waitForStdin);
    parser.flag("scripted", &settings->scripted);
}

void printClientOptions(std::ostream& out) {
    out << "  --seconds N        how long to stay connected (default 2; fractions allowed)\n"
           "  --sessions N       register N sessions (1 to 4, service ids <id>-1 ...), so that\n"
           "                     as many device threads stream at once; unregister them at the\n"
           "                     end\n"
           "  --wav FILE         write the audio it received, one WAV per stream: FILE for one\n"
           "                     stream, FILE numbered before its extension for more\n"
           "                     (out-1.wav, out-2.wav, ... in the order the streams opened).\n"
           "                     Without it no audio is kept beyond what waits to be read back\n"
           "  --reconnect        when the service dies, wait for it to come back and register\n"
           "                     again; without it the client ends with status 1 at once\n"
           "  --service NAME     the instance to look up (default\n"
           "                     "
        << VIR_AUDIO_REMOTE::kServiceInstance
        << ")\n"
           "  --device-id ID     the remote device's id in its registrations (default\n"
           "                     sim-remote-device-01)\n"
           "  --service-id ID    its service id (default audio-remote)\n"
           "  --wait-for-stdin   stay until stdin ends rather than for --seconds; each line\n"
           "                     \"report\" prints \"report {counts as JSON}\" on stdout (after\n"
           "                     writing the files), then \"reported\"\n"
           "  --scripted         take the module checker's commands on stdin instead\n";
}

int runClient(const ClientSettings& settings, ClientOptions options, const ClientExtras& extras) {
    if (settings.scripted)
        return runScripted(std::move(options));
    options.keepAudio = !settings.wavPath.empty();
    std::shared_ptr<ReferenceClient> client =
        extras.make ? extras.make(options) : ReferenceClient::create(options);
    const int32_t registered = client->connect();
    if (registered != 0) {
        std::cerr << "audioremote-client: registration answered " << registered << "\n";
        say("registration answered " + std::to_string(registered));
        return 1;
    }
    const std::vector<std::string> serviceIds = serviceIdsOf(settings, options);
    if (!registerSessions(*client, serviceIds))
        return 1;
    say("registered");
    // Counted from here: a service slow to take the connection must not eat the client's time.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(settings.seconds));
    // Runs for the life of the process, which ends with _Exit.
    const int watching = toolkit::startDetachedThread(
        "ar-client-svc",
        [client, settings, serviceIds] { watchService(client, settings, serviceIds); });
    if (watching != 0) {
        std::cerr << "audioremote-client: cannot start the thread that watches the service: "
                  << std::strerror(watching) << "\n";
        say("no thread to watch the service");
        return 1;
    }

    if (settings.waitForStdin) {
        std::string command;
        while (std::getline(std::cin, command)) {
            if (command != "report")
                continue;
            client->waitForPosts(std::chrono::seconds(5));
            const bool written = writeFiles(*client, settings, extras);
            say("report " + countsAsJson(client->stats()) + "\n" +
                (written ? "reported" : "not reported"));
        }
    } else {
        std::this_thread::sleep_until(deadline);
    }
    client->waitForPosts(std::chrono::seconds(5));
    int unregisterFailures = 0;
    if (settings.sessions > 1) {
        for (const std::string& serviceId : serviceIds)
            unregisterFailures += client->unregisterSession(serviceId) != 0 ? 1 : 0;
    }
    const ClientStats stats = client->stats();
    say("writes " + std::to_string(stats.writes) + " reads " + std::to_string(stats.reads) +
        " bytes received " + std::to_string(stats.bytesReceived) + " bytes returned " +
        std::to_string(stats.bytesReturned) + " posts " + std::to_string(stats.postsSent) +
        " failed posts " + std::to_string(stats.postsFailed));
    if (!writeFiles(*client, settings, extras))
        return 1;
    std::fflush(nullptr);
    // The process ends here; the service sees its death as for any other client. No exit
    // handlers: the binder's threads still run.
    std::_Exit(stats.postsFailed == 0 && unregisterFailures == 0 ? 0 : 1);
}

}  // namespace audioremote
