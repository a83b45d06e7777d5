// audioremote-check-module: what a device-module vendor runs before integrating. Loads the
// module as the service library does, drives it through the real library with
// audioremote-client --scripted as the client's process, and reports each check. Exit 0 only when
// every check passes.
#include <limits.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <toolkit/Numbers.h>
#include <toolkit/Options.h>

#include "Drive.h"
#include "ElfIdentity.h"
#include "Options.h"
#include "Report.h"
#include "Supervisor.h"
#include "Transport.h"

namespace {

void usage(std::ostream& out) {
    out << "usage: audioremote-check-module [--seconds N] [--timeout S] [--json] [--log]\n"
           "                                [--client PATH] PATH/TO/audio.r_connect.default.so\n"
           "\n"
           "Loads the module the way the service library does (class \"audio\", instance\n"
           "\"r_connect\", device \"audio_remote_hw_if\"), checks its records, then drives it\n"
           "through the real library with audioremote-client --scripted as the client's\n"
           "process: init and a session, answers and result notifications, streaming,\n"
           "refusals, a session again and the client's process killed inside an upcall, and\n"
           "the teardown. Prints one line per check, PASS or FAIL with the reason (SKIP: not\n"
           "reached because an earlier check stopped the run). A module built for another\n"
           "machine is named as such from its ELF header.\n"
           "\n"
           "  --seconds N   how long the module streams before its session is unregistered\n"
           "                (default 2; fractions allowed)\n"
           "  --timeout S   the limit on each open, init, deinit and close, and on each wait\n"
           "                for the module (default 5, the audio server's limit)\n"
           "  --json        print the report as one JSON object\n"
           "  --log         keep the library's and the module's log on stderr\n"
           "  --client PATH the client it runs with --scripted (default: audioremote-client\n"
           "                beside this program)\n"
           "  --help        this text\n"
           "\n"
           "Exit status: 0 every check passed, 1 a check failed or was skipped, 2 bad usage.\n";
}

// A program in the checker's own folder: /vendor/bin on the device, the build's bin/ here.
std::string besideThisProgram(const char* name) {
    char self[PATH_MAX];
    // readlink does not end what it writes with a zero, so n alone bounds the path built below. On
    // an error or an empty result the bare name is returned, with no folder in front.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    std::string path(self, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // From /vendor/bin/audioremote-check-module the last slash is at 11, so the folder is
    // /vendor/bin and the result /vendor/bin/audioremote-client.
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + name;
}

// Both ways to a report, the refused foreign module and the supervised run, end here, so each
// carries the same settings and the result doubles as the exit status.
int printReport(const checkmodule::Options& options, checkmodule::Report& report) {
    report.module = options.modulePath;
    report.seconds = options.seconds;
    // The limit is kept in milliseconds and reported in seconds: 2500 becomes 2.5.
    report.timeoutSeconds = static_cast<double>(options.timeout.count()) / 1000.0;
    if (options.json)
        checkmodule::printJson(std::cout, report);
    else
        checkmodule::printText(std::cout, report);
    return report.allPassed() ? 0 : 1;
}

// A duration given in seconds: above 0, up to `max`.
std::function<bool(const char*)> positiveSeconds(double max, double* out) {
    // Captures the pointer, not the value: what `out` points at has to live until parsing is over,
    // as main's locals do.
    return [max, out](const char* text) {
        double value = 0;
        // The lower bound passed to parseNumber is 0, so the second test is what turns 0 itself
        // away. A refused text leaves *out as it was.
        if (!toolkit::parseNumber(text, 0, max, &value) || !(value > 0))
            return false;
        *out = value;
        return true;
    };
}

}  // namespace

int main(int argc, char** argv) {
    checkmodule::Options options;
    // Stays 0 unless --timeout is given, since an accepted value is above 0; Options then keeps
    // its own default.
    double timeoutSeconds = 0;
    std::vector<std::string> modules;
    std::ostringstream text;
    usage(text);
    toolkit::Options parser("audioremote-check-module", text.str());
    parser.value("seconds", "a number above 0 and up to 3600",
                 positiveSeconds(3600, &options.seconds));
    parser.value("timeout", "a number above 0 and up to 600",
                 positiveSeconds(600, &timeoutSeconds));
    parser.flag("json", &options.json);
    parser.flag("log", &options.log);
    parser.text("client", &options.clientProgram);
    parser.operands(&modules, 1);
    // A negative status means carry on; anything else is already the exit status.
    if (const int status = parser.parse(argc, argv); status >= 0)
        return status;
    if (modules.empty())
        return parser.refuse("which module file?");
    options.modulePath = modules[0];
    if (timeoutSeconds > 0) {
        // Rounded up so that a tiny limit does not become none: 0.0004 s is 0.4 ms and gives 1,
        // where truncation would give 0.
        options.timeout =
            std::chrono::milliseconds(static_cast<int64_t>(std::ceil(timeoutSeconds * 1000)));
    }

    if (options.clientProgram.empty())
        options.clientProgram = besideThisProgram("audioremote-client");

    // A module built for another machine cannot be loaded here at all: say so, and where it runs.
    std::string foreign;
    if (checkmodule::isForeignModule(options.modulePath, &foreign)) {
        checkmodule::Report report;
        // The failure goes in before skipPending, which is left to account for the checks not yet
        // decided.
        report.set(checkmodule::Check::ModuleRecord, checkmodule::Status::Fail, foreign);
        report.skipPending("not reached: the module is not for this machine");
        return printReport(options, report);
    }

    // Made here, before the drive starts any thread, and removed even when the drive had to be
    // killed.
    std::string error;
    const std::unique_ptr<checkmodule::Transport> transport = checkmodule::makeTransport(&error);
    if (!transport) {
        std::cerr << "audioremote-check-module: " << error << "\n";
        return 1;
    }
    // The lambda may hold references because supervise returns the report before main's locals go;
    // the forked child works on its own copies of them.
    checkmodule::Report report = checkmodule::supervise(
        options, [&options, &transport](const checkmodule::Channel& channel) {
            checkmodule::runDrive(options, channel, *transport);
        });
    return printReport(options, report);
}
