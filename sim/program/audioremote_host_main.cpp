// audioremote-host: the service host alone. Loads the service library, publishes the service
// and serves it to other processes until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <android/binder_process.h>
#include <android/log.h>
#include <host/binder_host.h>
#include <program/DeviceWatch.h>
#include <program/ServiceHost.h>
#include <program/SimulatedDevice.h>
#include <toolkit/Options.h>
#include <toolkit/UsablePaths.h>
#include <trace/TraceWriter.h>

namespace {

// One 10 ms buffer of 48 kHz stereo 16-bit audio.
constexpr uint32_t kPeriodUs = 10000;

void usage(std::ostream& out) {
    out << "usage: audioremote-host [--library PATH] [--seconds N] [--fast] [--threads N]\n"
           "                        [--trace FILE]\n"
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
           "  --seconds N     audio the simulated device plays per session (default 1), one\n"
           "                  1920-byte buffer every 10 ms on its own clock\n"
           "  --fast          the simulated device writes its buffers back to back\n"
           "  --trace FILE    at exit, write the simulated device's upcalls and session steps\n"
           "                  as Chrome trace-event JSON\n"
           "  --threads N     binder pool threads (default 15)\n"
           "  --help          this text\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = arhost::ServiceHost::defaultLibraryPath();
    double seconds = 0;
    uint32_t threads = audioremote::kDefaultPoolThreads;
    bool fast = false;
    std::string tracePath;
    std::ostringstream text;
    usage(text);
    toolkit::Options parser("audioremote-host", text.str());
    parser.text("library", &library);
    parser.number("seconds", 0.01, 3600, &seconds);
    parser.flag("fast", &fast);
    parser.text("trace", &tracePath);
    parser.integer("threads", 1u, 64u, &threads);
    if (const int status = parser.parse(argc, argv); status >= 0)
        return status;
    // Written only at exit: a path that cannot take it is told now, not after hours of serving.
    if (!tracePath.empty()) {
        if (const std::string why = toolkit::whyNotWritable(tracePath); !why.empty())
            return parser.unusable("cannot write --trace " + tracePath + ": " + why);
    }

    // Blocked before any thread starts, so only the waiter below ever sees the signals and the
    // stop happens on an ordinary thread rather than inside a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    arhost::ServiceHost host(library, threads);
    std::string error;
    if (!host.load(&error))
        return parser.unusable(error);

    std::unique_ptr<arhost::TraceWriter> trace;
    if (!tracePath.empty())
        trace = std::make_unique<arhost::TraceWriter>("audioremote-host");
    std::unique_ptr<arhost::DeviceWatch> watch;
    if (const sim_device_module* sim = arhost::findSimulatedDevice()) {
        if (seconds > 0) {
            sim_device_config config{static_cast<uint32_t>(std::lround(seconds * 100)), 5000};
            sim->configure(&config);
        }
        sim->set_period(fast ? 0 : kPeriodUs);
        if (trace != nullptr)
            watch = std::make_unique<arhost::DeviceWatch>(sim, trace.get());
    }

    if (!host.start(&error)) {
        // As on the device: one line saying why, and a status that tells the caller to restart.
        __android_log_print(ANDROID_LOG_ERROR, "SERVICE_HOST", "not serving: %s", error.c_str());
        std::cerr << "audioremote-host: " << error << "\n";
        host.stop();
        return 1;
    }
    if (!binder_host::serveOtherProcesses()) {
        std::cerr << "audioremote-host: cannot serve other processes in "
                  << binder_host::socketDirectory() << "\n";
        host.stop();
        return 1;
    }
    std::cout << "serving " << arhost::ServiceHost::kServiceInstance << " at "
              << binder_host::socketDirectory() << "/servicemanager" << std::endl;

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
    watch.reset();
    int status = 0;
    if (trace != nullptr && !trace->write(tracePath, &error)) {
        std::cerr << "audioremote-host: " << error << "\n";
        status = 1;
    }
    // The device is left open, and its threads and the binder's may still run: end without
    // exit handlers, so no static is destroyed under them (a service on a device is killed too).
    std::cout.flush();
    std::fflush(nullptr);
    _exit(status);
}
