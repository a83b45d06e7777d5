// The whole road on one machine: the service host loads the library, the sample client
// registers and starts a session, the simulated device plays a tone through the client and
// reads it back, and the client's death tears everything down again.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <client/SampleClient.h>
#include <simdevice/sim_device.h>

namespace arhost {

struct RunOptions {
    double seconds = 1.0;
    // Where to write what the client received as a WAV file; empty for none.
    std::string wavPath;
    std::string libraryPath;  // empty: ServiceHost::defaultLibraryPath()
    // The client answers every open request with this ret (0: accepts).
    int32_t clientRefusesOpens = 0;
};

struct Summary {
    uint32_t buffers = 0;  // 10 ms buffers the device was asked to play
    std::string libraryPath;
    bool serviceUp = false;
    bool simulatedDevice = false;
    int32_t registerRet = kClientNoService;
    int32_t sessionRet = kClientNoService;
    bool sessionEnded = false;  // the device's session thread finished within its time

    sim_device_stats device{};  // before the teardown
    SampleClientStats client;

    // Teardown, after the client's process died.
    bool callbackReleased = false;
    uint32_t deviceDeinits = 0;
    uint32_t deviceCloses = 0;
    uint32_t threadsAbandoned = 0;

    std::string wavWritten;  // the file, when one was written
    std::vector<std::string> failures;

    bool loopbackMatched() const;
    bool ok() const { return failures.empty(); }
};

Summary runEndToEnd(const RunOptions& options);
void printSummary(std::ostream& out, const Summary& summary);

}  // namespace arhost
