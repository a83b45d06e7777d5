// audioremote-run: the whole road on one machine, then a summary. Exit 0 only when the road ran
// to its end and the loopback came back byte for byte.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <program/EndToEnd.h>

namespace {

void usage(std::ostream& out) {
    out << "usage: audioremote-run [--seconds N] [--wav FILE] [--library PATH]\n"
           "\n"
           "Loads the service library in a service host, lets the simulated device play a\n"
           "440 Hz tone (48 kHz, stereo, 16-bit, 10 ms buffers) through the sample client and\n"
           "read it back, then kills the client so the service tears the connection down.\n"
           "The service's log goes to stderr in logcat form (filter with ANDROID_LOG_TAGS,\n"
           "e.g. '*:w'); the summary goes to stdout.\n"
           "\n"
           "  --seconds N     seconds of audio to play (default 1; fractions allowed)\n"
           "  --wav FILE      write what the client received as a WAV file\n"
           "  --library PATH  the service library to load (default: AR_SERVICE_LIBRARY, else\n"
           "                  the one this build made)\n"
           "  --help          this text\n"
           "\n"
           "The device module is whatever the host module loader finds for audio.r_connect\n"
           "on AR_HW_MODULE_PATH (default: this build's module folder).\n";
}

// The whole text must be a number above 0 and up to 3600. The negated comparison refuses NaN along
// with zero and negatives, and the upper limit refuses infinity. errno is cleared first because
// strtod sets it only on error, as for "1e999". On failure out is left alone.
bool parseSeconds(const char* text, double* out) {
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(value > 0) || value > 3600)
        return false;
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Options not given keep their RunOptions defaults: one second of audio, no WAV file and the
    // default library.
    arhost::RunOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch above the final one, so it
        // is reported as incomplete.
        bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else if (arg == "--seconds" && hasValue) {
            if (!parseSeconds(argv[++i], &options.seconds)) {
                std::cerr << "audioremote-run: --seconds wants a number above 0 and up to 3600\n";
                return 2;
            }
        } else if (arg == "--wav" && hasValue) {
            options.wavPath = argv[++i];
        } else if (arg == "--library" && hasValue) {
            options.libraryPath = argv[++i];
        } else {
            std::cerr << "audioremote-run: unknown or incomplete option " << arg << "\n";
            usage(std::cerr);
            return 2;
        }
    }

    arhost::Summary summary = arhost::runEndToEnd(options);
    // Both streams are flushed so that earlier output comes before the summary when they share a
    // terminal.
    std::cout.flush();
    std::cerr.flush();
    arhost::printSummary(std::cout, summary);
    // ok() means an empty failure list, so a WAV file that could not be written gives 1 even when
    // the loopback matched. Usage errors return 2, which keeps them apart from a failed run.
    return summary.ok() ? 0 : 1;
}
