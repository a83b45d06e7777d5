// audioremote-run: the whole road on one machine, as two processes by default, then a summary. Exit
// 0 only when the road ran to its end and the loopback came back byte for byte.
#include <iostream>

#include <program/EndToEnd.h>
#include <program/RunPreflight.h>
#include <toolkit/Options.h>

namespace {

// One literal joined from these lines, handed to the option parser as its usage text. The defaults
// and ranges it names are set in RunOptions and main, so a change there needs one here too.
constexpr const char* kUsage =
    "usage: audioremote-run [--seconds N] [--streams N] [--fast] [--in-process]\n"
    "                       [--wav FILE] [--trace FILE] [--library PATH] [--client PATH]\n"
    "\n"
    "Serves the service library from this process with the simulated device, and starts\n"
    "audioremote-client as a process of its own. The device plays a 440 Hz tone (48 kHz,\n"
    "stereo, 16-bit) through the client and reads it back, one 1920-byte buffer every\n"
    "10 ms on its own clock; then the client is killed with SIGKILL and the service tears\n"
    "the connection down on its own. The log of both processes goes to stderr in logcat\n"
    "form (filter with ANDROID_LOG_TAGS, e.g. '*:w'); the summary goes to stdout.\n"
    "\n"
    "  --seconds N     seconds of audio per stream (default 1; fractions allowed)\n"
    "  --streams N     data sessions streaming at once (1 to 4, default 1)\n"
    "  --fast          write the buffers back to back instead of every 10 ms\n"
    "  --in-process    simulate the client inside this process instead\n"
    "  --wav FILE      write what the client received, one WAV per stream (FILE for one,\n"
    "                  numbered before the extension for more: out-1.wav, out-2.wav ...)\n"
    "  --trace FILE    write both processes' calls as Chrome trace-event JSON (open it\n"
    "                  in https://ui.perfetto.dev or chrome://tracing)\n"
    "  --library PATH  the service library to load (default: AR_SERVICE_LIBRARY, else\n"
    "                  the one this build made)\n"
    "  --client PATH   the client program (default: audioremote-client beside this one)\n"
    "  --help          this text\n"
    "\n"
    "The device module is whatever the host module loader finds for audio.r_connect\n"
    "on AR_HW_MODULE_PATH (default: this build's module folder). The two processes meet\n"
    "in a private socket folder made for the run.\n";

}  // namespace

// Parses the options, checks that the run can start, runs it and prints the summary. After a run
// the exit status is 0 or 1 by summary.ok(); before one it comes from the parser.
int main(int argc, char** argv) {
    // The parser gets pointers into this object, so it has to live until parse has returned.
    // clientRefusesOpens has no option here and keeps its default of 0.
    arhost::RunOptions options;
    toolkit::Options parser("audioremote-run", kUsage);
    parser.number("seconds", 0.001, 3600, &options.seconds);
    // The upper bound is the number of sessions the device can hold, 4.
    parser.integer("streams", 1u, arhost::kMaxStreams, &options.streams);
    parser.flag("fast", &options.fast);
    parser.flag("in-process", &options.inProcess);
    parser.text("trace", &options.tracePath);
    parser.text("client", &options.clientProgram);
    parser.text("wav", &options.wavPath);
    parser.text("library", &options.libraryPath);
    // A status of 0 or more ends the program with that status; a negative one means carry on.
    if (const int status = parser.parse(argc, argv); status >= 0)
        return status;
    // Comes after parse, which fills in the paths to check, and before the run, so a bad path
    // costs no streaming time.
    if (const std::string why = arhost::whyRunCannotStart(options); !why.empty())
        return parser.unusable(why);

    arhost::Summary summary = arhost::runEndToEnd(options);
    // Flushes both streams so that what the run wrote to them comes out ahead of the summary.
    std::cout.flush();
    std::cerr.flush();
    arhost::printSummary(std::cout, summary);
    return summary.ok() ? 0 : 1;
}
