// The whole road on one machine: the service host loads the library, the sample client
// registers and starts its sessions, the simulated device plays a tone through the client and
// reads it back, and the client's death tears everything down again. By default the client is
// a process of its own (audioremote-client) and the device keeps real time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <client/SampleClient.h>
#include <program/StreamFigures.h>
#include <simdevice/sim_device.h>

namespace arhost {

// Streams the device plays at once; it holds at most this many sessions.
constexpr uint32_t kMaxStreams = 4;

struct RunOptions {
    double seconds = 1.0;
    // Back to back instead of one buffer per 10 ms period.
    bool fast = false;
    uint32_t streams = 1;
    // The client as a simulated process inside this one instead of a process of its own.
    bool inProcess = false;
    // Where to write what the client received as a WAV file; empty for none.
    std::string wavPath;
    // Where to write the run as Chrome trace events; empty for none.
    std::string tracePath;
    // The client program; empty: audioremote-client beside this program.
    std::string clientProgram;
    std::string libraryPath;  // empty: ServiceHost::defaultLibraryPath()
    // The client answers every open request with this ret (0: accepts).
    int32_t clientRefusesOpens = 0;
};

struct Summary {
    uint32_t buffers = 0;  // 10 ms buffers the device was asked to play per stream
    uint32_t streams = 1;
    bool cadence = false;
    bool twoProcesses = false;
    std::string libraryPath;
    bool serviceUp = false;
    bool simulatedDevice = false;
    int32_t registerRet = kClientNoService;
    int32_t sessionRet = kClientNoService;
    bool sessionEnded = false;  // the device's session thread finished within its time

    sim_device_stats device{};  // before the teardown
    SampleClientStats client;
    StreamTotals stream;  // round trips, deadline misses and loopback per stream

    pid_t hostPid = 0;
    pid_t clientPid = 0;  // the host's own when the client runs inside it
    long hostPeakRssKb = 0;
    long clientPeakRssKb = 0;  // of the client process, once it is gone

    // Teardown, after the client's process died.
    bool clientKilled = false;      // its process ended by SIGKILL
    bool deathSeen = false;         // the service logged the client's death
    bool callbackReleased = false;  // known only when the client runs inside the host
    uint32_t deviceDeinits = 0;
    uint32_t deviceCloses = 0;
    uint32_t threadsAbandoned = 0;

    std::string wavWritten;  // the file, when one was written
    std::string traceWritten;
    std::vector<std::string> failures;

    bool loopbackMatched() const;
    bool ok() const { return failures.empty(); }
};

Summary runEndToEnd(const RunOptions& options);
void printSummary(std::ostream& out, const Summary& summary);

}  // namespace arhost
