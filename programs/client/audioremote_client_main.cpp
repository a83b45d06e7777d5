// audioremote-client: the reference client as a process of its own. Finds the service through
// the service manager, watches it, registers its callback and sessions, answers the device for
// a while, then ends.
#include <ostream>
#include <sstream>
#include <string>

#include <android/binder_process.h>
#include <toolkit/Options.h>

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
    std::ostringstream text;
    usage(text);
    toolkit::Options parser("audioremote-client", text.str());
    audioremote::declareClientOptions(parser, &settings, &options);
    audioremote::declareBuildOptions(parser);
    if (const int status = parser.parse(argc, argv); status >= 0)
        return status;
    audioremote::ClientExtras extras;
    audioremote::applyBuildOptions(&options, &extras);
    if (!settings.scripted) {
        if (const std::string why = audioremote::whyFilesCannotBeWritten(settings, extras);
            !why.empty())
            return parser.unusable(why);
    }
    // The device's requests arrive on binder threads of this process: without a pool the
    // platform serves none of them. Four, one per session that may stream at once.
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    ABinderProcess_startThreadPool();
    return audioremote::runClient(settings, options, extras);
}
