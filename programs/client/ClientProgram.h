// audioremote-client's run, shared by the device's program and the host's: the options every
// build has, registering, answering for a while or until stdin ends, following the service
// across its restarts, and the files and counts at the end.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ReferenceClient.h"

namespace toolkit {
class Options;
}

namespace audioremote {

struct ClientSettings {
    double seconds = 2;
    int sessions = 1;
    std::string wavPath;
    // After the service died: wait for it to come back and register again, rather than end.
    bool reconnect = false;
    bool waitForStdin = false;
    // Take commands on stdin from the module checker (see ScriptedMode.h).
    bool scripted = false;
};

// Declares the options every build has, each storing into `settings` or `options`.
void declareClientOptions(toolkit::Options& parser, ClientSettings* settings,
                          ClientOptions* options);
// The usage lines of those options.
void printClientOptions(std::ostream& out);

struct ClientExtras {
    // Makes the client; a plain ReferenceClient when unset.
    std::function<std::shared_ptr<ReferenceClient>(ClientOptions)> make;
    // Writes files of the caller's own beside the WAV; false, with the reason, on failure.
    std::function<bool(std::string* error)> writeFiles;
    // The option and path of each file writeFiles writes, checked before the client connects.
    std::vector<std::pair<std::string, std::string>> outputs;
};

// The first file the run would fail to write at its end ("cannot write --wav …: …"), "" when
// all can be written: asked before the client connects.
std::string whyFilesCannotBeWritten(const ClientSettings& settings, const ClientExtras& extras);

// The process's exit status.
int runClient(const ClientSettings& settings, ClientOptions options, const ClientExtras& extras);

}  // namespace audioremote
