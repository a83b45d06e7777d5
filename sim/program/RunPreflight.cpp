#include <program/RunPreflight.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

#include <WavWriter.h>
#include <program/ServiceHost.h>
#include <toolkit/UsablePaths.h>

namespace arhost {

namespace {

std::string besideThisProgram(const char* name) {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return name;
    const std::string self(path, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace

std::string clientProgramOf(const RunOptions& options) {
    return options.clientProgram.empty() ? besideThisProgram("audioremote-client")
                                         : options.clientProgram;
}

std::string whyRunCannotStart(const RunOptions& options) {
    std::string why;
    ServiceHost host(options.libraryPath.empty() ? ServiceHost::defaultLibraryPath()
                                                 : options.libraryPath);
    if (!host.load(&why))
        return why;
    if (!options.inProcess) {
        const std::string client = clientProgramOf(options);
        why = toolkit::whyNotRunnable(client);
        if (!why.empty()) {
            return (options.clientProgram.empty() ? "cannot run the client "
                                                  : "cannot run --client ") +
                   client + ": " + why;
        }
    }
    if (!options.wavPath.empty()) {
        const uint32_t streams = std::max(1u, std::min(kMaxStreams, options.streams));
        for (const std::string& file : audioremote::streamWavPaths(options.wavPath, streams)) {
            why = toolkit::whyNotWritable(file);
            if (!why.empty())
                return "cannot write --wav " + file + ": " + why;
        }
    }
    if (!options.tracePath.empty()) {
        why = toolkit::whyNotWritable(options.tracePath);
        if (!why.empty())
            return "cannot write --trace " + options.tracePath + ": " + why;
    }
    return "";
}

}  // namespace arhost
