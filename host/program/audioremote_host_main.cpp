// audioremote-host: the service host alone. Loads the service library, publishes the service
// and serves binder calls until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <android/log.h>
#include <program/ServiceHost.h>

namespace {

void usage(std::ostream& out) {
    out << "usage: audioremote-host [--library PATH]\n"
           "\n"
           "Loads the service library, calls CreateIAudioRemoteConnectDefault and serves\n"
           "until SIGINT or SIGTERM.\n"
           "\n"
           "  --library PATH  the service library (default: AR_SERVICE_LIBRARY, else the one\n"
           "                  this build made)\n"
           "  --help          this text\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = arhost::ServiceHost::defaultLibraryPath();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else if (arg == "--library" && i + 1 < argc) {
            library = argv[++i];
        } else {
            std::cerr << "audioremote-host: unknown or incomplete option " << arg << "\n";
            usage(std::cerr);
            return 2;
        }
    }

    // Blocked before any thread starts, so only the waiter below ever sees the signals and the
    // stop happens on an ordinary thread rather than inside a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    arhost::ServiceHost host(library);
    std::string error;
    if (!host.start(&error)) {
        std::cerr << "audioremote-host: " << error << "\n";
        host.stop();
        return 1;
    }

    std::thread waiter([&host, &stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        __android_log_print(ANDROID_LOG_INFO, "SERVICE_HOST", "%s: stopping", strsignal(signal));
        host.stop();
    });
    host.serve();
    // serve() may also end without a signal; wake the waiter so it can be joined.
    kill(getpid(), SIGTERM);
    waiter.join();
    return 0;
}
