// audioremote-client: the reference client as a process of its own. Finds the service through
// the service manager, watches it, registers its callback and sessions, answers the device for
// a while, then ends.
#include <iostream>
#include <string>

#include "BuildOptions.h"
#include "ClientProgram.h"

namespace {

void usage(std::ostream& out) {
    out << "usage: audioremote-client [options]\n"
           "\n"
           "Connects to the audio remote service, registers its callback and a session, and\n"
           "answers the device: opens get new session ids, written audio comes back to the\n"
           "reads. After N seconds it prints its counts on stdout and ends. If the service\n"
           "dies, it logs one line and ends with status 1, or with --reconnect registers again\n"
           "once the service is back.\n"
           "\n";
    audioremote::printClientOptions(out);
    audioremote::printBuildOptions(out);
    out << "  --help             this text\n";
}

}  // namespace

int main(int argc, char** argv) {
    audioremote::ClientSettings settings;
    audioremote::ClientOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        }
        audioremote::OptionTaken taken =
            audioremote::takeClientOption(argc, argv, &i, &settings, &options);
        if (taken == audioremote::OptionTaken::NotMine)
            taken = audioremote::takeBuildOption(argc, argv, &i);
        if (taken != audioremote::OptionTaken::Yes) {
            std::cerr << "audioremote-client: unknown, incomplete or out-of-range option " << arg
                      << "\n";
            usage(std::cerr);
            return 2;
        }
    }
    audioremote::ClientExtras extras;
    audioremote::applyBuildOptions(&options, &extras);
    return audioremote::runClient(settings, options, extras);
}
