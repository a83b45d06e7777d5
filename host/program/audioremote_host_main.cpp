// audioremote-host: the service host alone. Loads the service library, publishes the service
// and serves it to other processes until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <android/binder_process.h>
#include <android/log.h>
#include <host/binder_host.h>
#include <program/ServiceHost.h>
#include <program/SimulatedDevice.h>

namespace {

// The caller picks the stream: stdout for --help, which exits 0, and stderr for a bad option,
// which exits 2.
void usage(std::ostream& out) {
    out << "usage: audioremote-host [--library PATH] [--seconds N] [--threads N]\n"
           "\n"
           "Loads the service library, calls CreateIAudioRemoteConnectDefault and serves the\n"
           "service to other processes until SIGINT or SIGTERM. Clients find it through the\n"
           "service manager socket in AUDIOREMOTE_BINDER_DIR (default $XDG_RUNTIME_DIR/\n"
           "audioremote, else /tmp/audioremote-<uid>); peers of other uids are refused unless\n"
           "AUDIOREMOTE_ALLOWED_UIDS lists them. Once serving it prints one line, \"serving\n"
           "<instance> at <socket>\", on stdout. At exit the device is left as it is.\n"
           "\n"
           "  --library PATH  the service library (default: AR_SERVICE_LIBRARY, else the one\n"
           "                  this build made)\n"
           "  --seconds N     audio the simulated device plays per session (default 1)\n"
           "  --threads N     binder pool threads (default 15)\n"
           "  --help          this text\n";
}

// The whole text must be a number from low to high, so "5x" is refused because parsing stops at
// the x. Writing the lower bound as a negated comparison also refuses NaN. On failure out keeps
// its old value.
bool parseNumber(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(value >= low) || value > high)
        return false;
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = arhost::ServiceHost::defaultLibraryPath();
    // Zero means the option was not given; the accepted ranges start at 0.01 and 1, so it cannot
    // come from the command line.
    double seconds = 0;
    double threads = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else if (arg == "--library" && hasValue) {
            library = argv[++i];
        } else if (arg == "--seconds" && hasValue &&
                   parseNumber(argv[i + 1], 0.01, 3600, &seconds)) {
            // The index moves only once the value has parsed; a bad value falls through to the
            // last branch with arg still naming its option.
            ++i;
        } else if (arg == "--threads" && hasValue && parseNumber(argv[i + 1], 1, 64, &threads)) {
            ++i;
        } else {
            std::cerr << "audioremote-host: unknown, incomplete or out-of-range option " << arg
                      << "\n";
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
    // New threads inherit this mask, and sigwait needs the signals blocked to collect them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // This must come before host.start, which starts the pool. A fraction is cut off, so 2.7 asks
    // for 2 threads.
    if (threads > 0 &&
        !ABinderProcess_setThreadPoolMaxThreadCount(static_cast<uint32_t>(threads))) {
        std::cerr << "audioremote-host: the binder pool is already running\n";
        return 1;
    }
    if (seconds > 0) {
        if (const sim_device_module* sim = arhost::findSimulatedDevice()) {
            // With 100 buffers to a second, 0.25 gives 25, and the smallest accepted value, 0.01,
            // still gives 1.
            sim_device_config config{static_cast<uint32_t>(std::lround(seconds * 100)), 5000};
            sim->configure(&config);
        }
    }

    arhost::ServiceHost host(library);
    std::string error;
    if (!host.start(&error)) {
        std::cerr << "audioremote-host: " << error << "\n";
        // start launches the binder pool before it can fail, so the pool is stopped on this path
        // too.
        host.stop();
        return 1;
    }
    // Opened to other processes only after start has confirmed that the service is published.
    if (!binder_host::serveOtherProcesses()) {
        std::cerr << "audioremote-host: cannot serve other processes in "
                  << binder_host::socketDirectory() << "\n";
        host.stop();
        return 1;
    }
    // endl flushes, so a parent process reading this through a pipe sees the line at once.
    std::cout << "serving " << arhost::ServiceHost::kServiceInstance << " at "
              << binder_host::socketDirectory() << "/servicemanager" << std::endl;

    // The lambda borrows host and stopSignals from main, which is sound because main joins the
    // thread before they go out of scope.
    std::thread waiter([&host, &stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        __android_log_print(ANDROID_LOG_INFO, "SERVICE_HOST", "%s: stopping", strsignal(signal));
        host.stop();
    });
    // Blocks the main thread until the waiter's host.stop ends the pool.
    host.serve();
    // serve() may also end without a signal; wake the waiter so it can be joined.
    kill(getpid(), SIGTERM);
    // After a stop by signal, the extra SIGTERM just stays pending, since it is blocked, and main
    // still returns 0.
    waiter.join();
    return 0;
}
